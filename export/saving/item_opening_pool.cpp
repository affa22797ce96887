#include "export/saving/item_opening_pool.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <utility>

#include "engine/ndb/reading_context.h"
#include "engine/session/pst_recovery.h"
#include "export/opening/mail_message.h"
#include "export/opening/mime_message_builder.h"
#include "platform/byte_source.h"
#include "platform/nearby_read_view.h"
#include "platform/failure_reason.h"
#include "platform/work_folder.h"

namespace pst {
namespace {

// The most workers PSTR_SAVE_WORKERS may ask for.
constexpr int kMostOpeningWorkers = 16;
// Outcome slots a pool starts with: more than the save queues ahead with
// four workers (sixteen per worker, and one).
constexpr std::size_t kFirstOutcomeSlots = 128;

// The kinds whose field text the program's own writers put into the message.
bool HasFieldTextForMessage(const std::string& type) {
    return type == job_type::kJournal || type == job_type::kTask || type == job_type::kCalendar ||
           type == job_type::kContact;
}

}  // namespace

ItemOpenedForSave OpenItemForSave(ItemOpening& opening, bool& filter_rejected, const ItemLocator& item,
                                  std::uint32_t crypt_method, bool with_field_text) {
    ItemOpenedForSave opened;
    filter_rejected = false;
    opening.source.context.crypt_method = crypt_method;
    opened.crypt_before = crypt_method;
    try {
        opened.message = OpenItemMessage(opening, item);
        opened.error = opening.last_error;
    } catch (const std::exception& failure) {
        opened.error = FailureReason(failure);
    }
    opened.crypt_after = opening.source.context.crypt_method;
    const ItemJob& job = opening.item.job;
    opened.filter_rejected = filter_rejected;
    opened.subject = job.subject;
    opened.no_header_facts = job.sender.empty() && job.subject.empty() && job.delivery_time == 0;
    opened.content_read = opening.item.ContentRead();
    opened.read_in_part = opening.item.read_in_part;
    opened.read_damage = opening.item.read_damage;
    opened.embedded_left_out = opening.embedded_left_out;
    opened.wants_session = opening.wants_folder_table;
    if (opening.engine_files_in_memory) {
        opened.job = opening.item.job;
        opened.engine_property_bytes = std::move(opening.engine_property_bytes);
        opened.wants_engine = opening.wants_engine;
    }
    // Only an item that will be delivered gets its field text; the files it
    // is made from are in the work folder until the next opening.
    if (!with_field_text || !opened.message.Made() || !opened.HoldsSomething() || !HasFieldTextForMessage(job.type)) {
        return opened;
    }
    try {
        std::string ignored;
        if (opened.message.text) {
            if (auto rewritten = ItemHtmlMessage(*opened.message.text, job.item_text, job.rtf_body_file,
                                                 job.delivery_time, job.type, ignored)) {
                opened.message.text = std::move(*rewritten);
            }
        } else {
            WriteItemHtml(opened.message.file, job.item_text, job.rtf_body_file, job.delivery_time, job.type, ignored);
        }
    } catch (...) {
        opened.field_text_failure = std::current_exception();
    }
    return opened;
}

int SaveOpeningWorkers() {
    if (const char* asked = std::getenv("PSTR_SAVE_WORKERS"); asked != nullptr && *asked != '\0') {
        char* end = nullptr;
        const long count = std::strtol(asked, &end, 10);
        if (end != asked && *end == '\0' && count >= 1) return static_cast<int>(std::min<long>(count, kMostOpeningWorkers));
    }
    const unsigned threads = std::thread::hardware_concurrency();
    return threads <= 2 ? 1 : static_cast<int>(std::min(4u, threads - 1));
}

// One worker: its reading context, its work folder and its opening. The
// opening reads through the context, so it is declared after it.
struct ItemOpeningPool::Worker {
    std::filesystem::path temp_root;
    std::unique_ptr<WorkFolder> folder;
    ReadingContext context;
    std::optional<ItemOpening> opening;
    bool filter_rejected = false;
    // The ticket of the item being opened (this worker's thread only).
    std::uint64_t ticket = 0;
    // Its place among the pool's workers (ItemOpenedForSave::opened_by).
    int index = 0;
    // Items it opened, given back to be freed here (under the pool's mutex).
    std::vector<ItemOpenedForSave> spent;
    std::thread thread;

    // Set once the folder was found (or made) for the item being opened:
    // its work folder and value folder are the same, looked at once an item
    // that asks for them (most ask for neither).
    bool folder_checked = false;

    // The work folder, made again when it has gone (as the session's is).
    std::filesystem::path Folder() {
        if (folder && folder_checked) return folder->Path();
        std::error_code error;
        if (!folder || !std::filesystem::is_directory(folder->Path(), error)) {
            folder = WorkFolder::Create(temp_root, error);
        }
        folder_checked = folder != nullptr;
        return folder ? folder->Path() : std::filesystem::path();
    }
};

std::unique_ptr<ItemOpeningPool> ItemOpeningPool::Start(CPstRecovery& session, const ItemOpening& settings,
                                                        const SaveFilter& filter, int workers, bool with_field_text,
                                                        bool for_engine, TextPreparer prepare_text) {
    ByteSource* file = session.reader.source_file.Source();
    if (workers < 2 || file == nullptr) return nullptr;
    std::unique_ptr<ItemOpeningPool> pool(new ItemOpeningPool);
    pool->with_field_text_ = with_field_text;
    pool->prepare_text_ = std::move(prepare_text);
    pool->outcomes_.resize(kFirstOutcomeSlots);
    const ReadingContext& shared = session.reader;
    for (int i = 0; i < workers; ++i) {
        auto worker = std::make_unique<Worker>();
        Worker* const own = worker.get();
        own->index = i;
        own->temp_root = session.temp_root;
        if (own->Folder().empty()) return nullptr;
        ReadingContext& context = own->context;
        context.CloneFrom(shared, std::make_unique<NearbyReadView>(*file));
        // A worker is never asked to stop by the window: an item it opens is
        // delivered unless the save drops it.
        context.abort_poll = [pool = pool.get(), own] { return pool->Dropped(own->ticket); };
        context.value_folder = [own] { return own->Folder(); };
        own->opening.emplace(SourceReader(context, session.named_props, [own] { return own->Folder(); }));
        ItemOpening& opening = *own->opening;
        opening.viewing = settings.viewing;
        opening.save_options = settings.save_options;
        opening.message_in_memory = settings.message_in_memory || for_engine;
        opening.engine_files_in_memory = for_engine;
        opening.unencoded_attachments = settings.unencoded_attachments;
        if (filter) {
            opening.save_filter = [filter, own](const SaveFilterQuery& query) {
                const bool allowed = filter(query);
                if (!allowed) own->filter_rejected = true;
                return allowed;
            };
        }
        pool->workers_.push_back(std::move(worker));
    }
    UseMailLibraryDefaults();
    for (const std::unique_ptr<Worker>& worker : pool->workers_) {
        worker->thread = std::thread([pool = pool.get(), own = worker.get()] { pool->Run(*own); });
    }
    return pool;
}

ItemOpeningPool::~ItemOpeningPool() {
    LetWorkersEnd();
    for (const std::unique_ptr<Worker>& worker : workers_) {
        if (worker->thread.joinable()) worker->thread.join();
    }
    for (const std::unique_ptr<Worker>& worker : workers_) {
        // The opening deletes the files it made in the folder: it goes first.
        worker->opening.reset();
        if (worker->folder) worker->folder->Remove();
    }
}

void ItemOpeningPool::QueueEnded() {
    {
        std::lock_guard lock(mutex_);
        HandOverQueued();
        PassOnGivenBack();
        queue_ended_ = true;
    }
    work_ready_.notify_all();
}

void ItemOpeningPool::LetWorkersEnd() {
    {
        std::lock_guard lock(mutex_);
        // The workers free what was given back as they end.
        PassOnGivenBack();
        quit_ = true;
        unqueued_.clear();
        jobs_.clear();
        dropped_below_ = next_ticket_;
    }
    work_ready_.notify_all();
}

bool ItemOpeningPool::Dropped(std::uint64_t ticket) const { return ticket < dropped_below_.load(); }

void ItemOpeningPool::Queue(const ItemLocator& item, std::uint32_t crypt_method) {
    unqueued_.push_back({item, crypt_method});
    if (unqueued_.size() < kItemsPerHandOver) return;
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        PassOnGivenBack();
        wake = HandOverQueued();
    }
    if (wake) work_ready_.notify_one();
}

bool ItemOpeningPool::HandOverQueued() {
    if (unqueued_.empty()) return false;
    for (const Unqueued& queued : unqueued_) {
        if (next_ticket_ - next_taken_ >= outcomes_.size()) GrowOutcomeRing();
        jobs_.push_back({next_ticket_++, queued.item, queued.crypt_method});
    }
    unqueued_.clear();
    // The one woken opens them one after another.
    return idle_workers_ > 0;
}

std::size_t ItemOpeningPool::Queued() const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(next_ticket_ - next_taken_) + unqueued_.size() + taken_.size();
}

std::size_t ItemOpeningPool::WaitingBytes() const { return waiting_bytes_.load(std::memory_order_relaxed); }

ItemOpenedForSave ItemOpeningPool::TakeOldest() {
    if (taken_.empty()) {
        std::unique_lock lock(mutex_);
        std::optional<Outcome>* slot = &SlotOf(next_taken_);
        if (!*slot) {
            // The save waits: the items not handed over yet go to the
            // workers, and one is woken when the oldest still waits for one.
            HandOverQueued();
            slot = &SlotOf(next_taken_);
            if (!jobs_.empty() && idle_workers_ > 0) work_ready_.notify_one();
        }
        taker_waiting_ = true;
        outcome_ready_.wait(lock, [slot] { return slot->has_value(); });
        taker_waiting_ = false;
        // The oldest and the ready ones after it are taken at once.
        while (next_taken_ < next_ticket_) {
            std::optional<Outcome>& ready = SlotOf(next_taken_);
            if (!ready) break;
            taken_.push_back(std::move(*ready));
            ready.reset();
            ++next_taken_;
        }
    }
    Outcome outcome = std::move(taken_.front());
    taken_.pop_front();
    waiting_bytes_ -= outcome.opened.HeldBytes();
    if (outcome.failure) std::rethrow_exception(outcome.failure);
    return std::move(outcome.opened);
}

void ItemOpeningPool::DropQueued() {
    std::lock_guard lock(mutex_);
    dropped_below_ = next_ticket_;
    next_taken_ = next_ticket_;
    unqueued_.clear();
    taken_.clear();
    jobs_.clear();
    for (std::optional<Outcome>& slot : outcomes_) slot.reset();
    waiting_bytes_ = 0;
}

void ItemOpeningPool::GiveBack(ItemOpenedForSave&& spent) {
    if (spent.opened_by < 0 || static_cast<std::size_t>(spent.opened_by) >= workers_.size()) return;
    // A large message too: giving its pages back to the system takes the
    // save's thread a while (a third of a millisecond for 6 MB).
    if (!queue_ended_) {
        given_back_.push_back(std::move(spent));
        return;
    }
    const bool large = spent.HeldBytes() >= kFreedAtOnceBytes;
    {
        std::lock_guard lock(mutex_);
        workers_[static_cast<std::size_t>(spent.opened_by)]->spent.push_back(std::move(spent));
    }
    // A waiting worker looks whether it is its own; a busy one frees it
    // with its next item, or as it ends.
    if (large) work_ready_.notify_all();
}

void ItemOpeningPool::PassOnGivenBack() {
    for (ItemOpenedForSave& spent : given_back_) {
        workers_[static_cast<std::size_t>(spent.opened_by)]->spent.push_back(std::move(spent));
    }
    given_back_.clear();
}

void ItemOpeningPool::GrowOutcomeRing() {
    std::vector<std::optional<Outcome>> grown(outcomes_.size() * 2);
    for (std::uint64_t ticket = next_taken_; ticket < next_ticket_; ++ticket) {
        std::optional<Outcome>& slot = SlotOf(ticket);
        if (slot) grown[ticket % grown.size()] = std::move(slot);
    }
    outcomes_ = std::move(grown);
}

void ItemOpeningPool::PrepareText(ItemOpenedForSave& opened) const {
    if (!prepare_text_ || !opened.message.text || !opened.HoldsSomething() || opened.field_text_failure) return;
    opened.text_prepared = prepare_text_(*opened.message.text);
}

void ItemOpeningPool::Run(Worker& worker) {
    // Handing an outcome in and taking the next item are done under one
    // hold of the mutex.
    std::vector<ItemOpenedForSave> freed;
    freed.reserve(kFirstOutcomeSlots);
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idle_workers_;
        work_ready_.wait(lock, [&] {
            return quit_ || !jobs_.empty() || (queue_ended_ && (worker.folder || !worker.spent.empty()));
        });
        --idle_workers_;
        if (!quit_ && jobs_.empty()) {
            // No item is opened any more: its folder goes now rather than
            // at the save's end (the opening deletes the files it made: it
            // goes first), and what was given back is freed.
            freed.swap(worker.spent);
            lock.unlock();
            freed.clear();
            if (worker.folder) {
                worker.opening.reset();
                worker.folder->Remove();
                worker.folder.reset();
            }
            lock.lock();
            continue;
        }
        if (quit_) {
            // What it opened and its work folder go here, beside the other
            // workers, rather than one after another on the save's thread.
            freed.swap(worker.spent);
            lock.unlock();
            freed.clear();
            worker.opening.reset();
            if (worker.folder) worker.folder->Remove();
            return;
        }
        const Job job = jobs_.front();
        jobs_.pop_front();
        worker.ticket = job.ticket;
        freed.swap(worker.spent);
        lock.unlock();

        freed.clear();
        Outcome outcome;
        if (!Dropped(job.ticket)) {
            worker.folder_checked = false;
            try {
                outcome.opened = OpenItemForSave(*worker.opening, worker.filter_rejected, job.item, job.crypt_method,
                                                 with_field_text_);
            } catch (...) {
                outcome.failure = std::current_exception();
            }
            outcome.opened.opened_by = worker.index;
            try {
                PrepareText(outcome.opened);
            } catch (...) {
                outcome.failure = std::current_exception();
            }
        }

        lock.lock();
        if (Dropped(job.ticket)) continue;
        waiting_bytes_ += outcome.opened.HeldBytes();
        SlotOf(job.ticket).emplace(std::move(outcome));
        // Only the item the save waits for wakes it.
        if (taker_waiting_ && job.ticket == next_taken_) {
            lock.unlock();
            outcome_ready_.notify_one();
            lock.lock();
        }
    }
}

}  // namespace pst

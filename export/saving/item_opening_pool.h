// Opening and composing the items of a save on worker threads, for the
// targets that take each item's message as text (MBOX, EML, DBX) and those
// that hand it to the engine process (PST, MSG, TXT, RTF, DOC, HTML, MHTML:
// the message and the engine property file's content are made in memory,
// and the save's thread only puts them where the engine reads them):
// opening an item and composing its message is most of such a save, and one
// item's opening does not depend on another's, so a few workers open the
// next items while the save writes the one before. The items are handed back in
// the order they were queued, so outputs, report rows and progress come out
// as one thread would make them.
//
// Each worker reads through a reading context of its own (a copy of the
// session's layout, roots and found-block fallback, over the session's open
// file, whose reads are safe from several threads) and puts the files of an
// opening (values kept in subnodes, bodies, attachments) in a work folder of
// its own. What the workers share is read only while they run: the session's
// found-block index, its named-property map and the save filter.
//
// One thing an opening hands on to the openings after it: the crypt method,
// which the reading learns again from node data. An opening starts from the
// method it is given and tells the one its reading ended on
// (ItemOpenedForSave::crypt_after), which the save gives the next item.
// Every queued item is opened with the method known when it was queued; an
// item whose predecessor ended on another method is opened again, in turn,
// by the caller (see ItemOpenedForSave::crypt_before). So is an item with an
// embedded message the engine would convert (wants_engine): only the save's
// thread talks to the engine.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/items/item_locator.h"
#include "engine/ndb/read_result.h"
#include "export/engine_client/item_job.h"
#include "export/opening/item_opening.h"

namespace pst {

class CPstRecovery;

// What opening one item for a save gives the save's pipeline.
struct ItemOpenedForSave {
    ComposedMessage message;
    // Why no message was made (last_error, or what the opening threw).
    std::string error;
    std::string subject;
    // The item has no sender, subject or delivery time.
    bool no_header_facts = false;
    // A recipient line, an attachment or a body with text could be read of
    // it (OpenedItem::ContentRead).
    bool content_read = false;
    bool read_in_part = false;
    ReadDamage read_damage = ReadDamage::kNone;
    std::vector<std::string> embedded_left_out;  // the attached messages left out, by name
    bool filter_rejected = false;
    // The message's text is the form the target writes, made on the worker
    // (SaveTarget::PrepareText).
    bool text_prepared = false;
    // What putting a contact's, task's, journal entry's or calendar item's
    // field text into its message threw; rethrown where the item is
    // delivered, as the save did before it opened items ahead.
    std::exception_ptr field_text_failure;
    // The crypt method the opening's reading started from, and the one it
    // ended on (learnt from node data): the next item's opening starts there.
    std::uint32_t crypt_before = 0;
    std::uint32_t crypt_after = 0;
    // The opening needs the session (the header values of an item whose own
    // properties are damaged come from its folder's table): an item opened
    // ahead by a worker is opened again by the caller, in turn.
    bool wants_session = false;
    // Through the engine (ItemOpening::engine_files_in_memory): the item's
    // job, its engine property file's bytes (none when not made), and
    // whether it has an embedded message for the engine to convert (the
    // caller then opens it again, in turn).
    ItemJob job;
    std::optional<std::string> engine_property_bytes;
    bool wants_engine = false;
    // The pool's worker that opened it, which frees it once it is given back
    // (ItemOpeningPool::GiveBack); -1 for an item opened in turn.
    int opened_by = -1;
    // The bytes this item keeps in memory until it is delivered.
    std::size_t HeldBytes() const {
        return (message.text ? message.text->size() : 0) + (engine_property_bytes ? engine_property_bytes->size() : 0);
    }

    // Whether a save writes the item: it has a sender, a subject or a
    // delivery time; or, read in part, its header was lost but something
    // else of it could be read. An item read whole without any of the three
    // is an empty item, and one read in part of which nothing could be read
    // failed.
    bool HoldsSomething() const { return !no_header_facts || (read_in_part && content_read); }

    // What was lost of the item (SavedItemLosses); empty for an item read
    // whole.
    std::string ReadInPart() const { return SavedItemLosses(read_in_part, read_damage, embedded_left_out); }
};

// Opens one item for a save through the opening: its message (kept in
// memory when the opening says so) and, with with_field_text, the field
// text of a contact, task, journal entry or calendar item put into it.
// The opening's reading starts from crypt_method (the one the item before
// ended on); the method it ends on is handed back in crypt_after.
// filter_rejected is the flag the opening's save filter sets when it turns
// the item away; it is cleared first.
ItemOpenedForSave OpenItemForSave(ItemOpening& opening, bool& filter_rejected, const ItemLocator& item,
                                  std::uint32_t crypt_method, bool with_field_text);

// How many threads open items for a save: PSTR_SAVE_WORKERS when set (1 or
// more), else one less than the processor's hardware threads, at most 4.
int SaveOpeningWorkers();

class ItemOpeningPool {
public:
    // At most this many composed messages' (and property files') bytes wait to be taken: the
    // caller takes the oldest item before it queues more.
    static constexpr std::size_t kMaxWaitingBytes = 32u << 20;

    // Starts the workers over the session's reader, each with the settings
    // of the given opening (its mode, save options and message in memory)
    // and the save filter; for_engine: the message and the engine property
    // file are made in memory (ItemOpening::engine_files_in_memory). Null when fewer than two workers are asked for,
    // or the session's file or a worker's folder is not there (the caller
    // then opens the items itself).
    // prepare_text, when set, turns a composed message into the target's
    // form (SaveTarget::PrepareText) on the worker, for each item it opened
    // that will be delivered; false: the text stays as it is.
    using TextPreparer = std::function<bool(std::string&)>;
    static std::unique_ptr<ItemOpeningPool> Start(CPstRecovery& session, const ItemOpening& settings,
                                                  const SaveFilter& filter, int workers, bool with_field_text,
                                                  bool for_engine = false, TextPreparer prepare_text = {});
    ~ItemOpeningPool();
    ItemOpeningPool(const ItemOpeningPool&) = delete;
    ItemOpeningPool& operator=(const ItemOpeningPool&) = delete;

    // Queues an item, to be opened with the crypt method learnt so far.
    void Queue(const ItemLocator& item, std::uint32_t crypt_method);
    // Waits for the item queued first of those not yet taken and hands it
    // over. Rethrows what escaped its opening. Only while Queued() > 0.
    ItemOpenedForSave TakeOldest();
    // Items queued and not yet taken.
    std::size_t Queued() const;
    // The bytes of the items ready and not yet taken (HeldBytes).
    std::size_t WaitingBytes() const;
    // Drops every item not yet taken: an opening under way is told to stop
    // (its reads are cut short) and its outcome is thrown away.
    void DropQueued();
    // Hands a taken item back once it was delivered: the worker that opened
    // it frees its memory when it takes its next item, or as it ends.
    // Freeing on the save's thread memory that a worker allocated goes
    // through the worker's allocator arena and its lock, which both threads
    // then queue on; and a large message's pages take a while to give back.
    // What waits to be freed is bounded as the queue is: each worker holds
    // only what it opened before the item it is opening. An item opened in
    // turn is simply destroyed.
    void GiveBack(ItemOpenedForSave&& spent);
    // Says that no more items will be queued: a worker that finds none left
    // to open removes its work folder then, while the save still delivers
    // the items opened; and an item given back goes to its worker at once
    // (there is no later Queue to pass it on), a large one waking it to be
    // freed. Nothing is queued after it.
    void QueueEnded();
    // Tells the workers that no more items come: each frees what it holds
    // and removes its work folder as it ends, while the caller goes on (the
    // destructor waits for them). Nothing is queued or taken after it.
    void LetWorkersEnd();

private:
    struct Job {
        std::uint64_t ticket = 0;
        ItemLocator item;
        std::uint32_t crypt_method = 0;
    };
    struct Outcome {
        ItemOpenedForSave opened;
        std::exception_ptr failure;
    };
    struct Worker;

    ItemOpeningPool() = default;
    void Run(Worker& worker);
    bool Dropped(std::uint64_t ticket) const;
    // The slot of a ticket's outcome (under the mutex); the ring grows when
    // more items are outstanding than it has slots.
    std::optional<Outcome>& SlotOf(std::uint64_t ticket) { return outcomes_[ticket % outcomes_.size()]; }
    void GrowOutcomeRing();
    // Makes the target's form of an opened item's message (prepare_text_).
    void PrepareText(ItemOpenedForSave& opened) const;
    // Moves the items given back since the last call to their workers
    // (under the mutex).
    void PassOnGivenBack();
    // Hands the items queued since the last hand-over to the workers (under
    // the mutex): whether a waiting worker is to be woken for them.
    bool HandOverQueued();

    // Items queued before they are handed to the workers together, and a
    // waiting worker is woken for them: the pool's lock taken once per item,
    // and a worker woken for every few, were most of the save's thread's
    // time on a machine where waking a thread is dear.
    static constexpr std::size_t kItemsPerHandOver = 8;
    // After QueueEnded, an item given back that holds this many bytes wakes
    // its worker to free it.
    static constexpr std::size_t kFreedAtOnceBytes = 256u << 10;

    mutable std::mutex mutex_;
    std::condition_variable work_ready_;
    std::condition_variable outcome_ready_;
    std::deque<Job> jobs_;
    // The save's thread's own, taken without the mutex: the items queued and
    // not yet handed over, and the outcomes taken from their slots together
    // with the oldest and not yet handed out.
    struct Unqueued {
        ItemLocator item;
        std::uint32_t crypt_method = 0;
    };
    std::vector<Unqueued> unqueued_;
    std::deque<Outcome> taken_;
    // The outcomes of the tickets from next_taken_ on, by ticket modulo the
    // ring's size: no allocation per item.
    std::vector<std::optional<Outcome>> outcomes_;
    // Items given back by the save's thread and not yet passed to their
    // workers (the save's thread only).
    std::vector<ItemOpenedForSave> given_back_;
    std::uint64_t next_ticket_ = 0;
    std::uint64_t next_taken_ = 0;
    // Items with a lower ticket were dropped (read by the workers' reads).
    std::atomic<std::uint64_t> dropped_below_{0};
    // Changed under the mutex; read without it (the save asks after every item).
    std::atomic<std::size_t> waiting_bytes_{0};
    // TakeOldest waits for the item of ticket next_taken_.
    bool taker_waiting_ = false;
    // Workers waiting for an item to open.
    std::size_t idle_workers_ = 0;
    bool quit_ = false;
    // QueueEnded was called (by the save's thread, under the mutex).
    bool queue_ended_ = false;
    bool with_field_text_ = false;
    TextPreparer prepare_text_;
    std::vector<std::unique_ptr<Worker>> workers_;
};

}  // namespace pst

// The files an opening makes in its work folder: each opening removes those
// the opening before it made (value files, bodies, message files,
// attachments, an attached message the engine converted), damaged items'
// included, and nothing it did not make (a file of the window's preview, a
// print job's folder); once the opening ends, none of its own stay but a
// viewing opening's, which the preview still shows. A save
// leaves the session's work folder as alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/ndb/reading_context.h"
#include "engine/session/pst_recovery.h"
#include "export/listing/item_rows.h"
#include "export/opening/item_opening.h"
#include "export/saving/save_pipeline.h"
#include "fakes/recording_fakes.h"
#include "platform/byte_source.h"
#include "platform/guid.h"
#include "support/fixtures.h"
#include "support/listed_rows.h"
#include "support/wired_session.h"

namespace pst {
namespace {

namespace fs = std::filesystem;

// What the tests place in a work folder that no opening makes.
constexpr char kForeignFile[] = "preview-of-another-opening.html";
constexpr char kForeignFolder[] = "print-job";

void PlaceForeignEntries(const fs::path& folder) {
    testing::WriteAllBytes(folder / kForeignFile, {'<', 'p', '>'});
    fs::create_directory(folder / kForeignFolder);
    testing::WriteAllBytes(folder / kForeignFolder / "page.mht", {1, 2, 3});
}

bool ForeignEntriesStay(const fs::path& folder) {
    return fs::is_regular_file(folder / kForeignFile) && fs::is_regular_file(folder / kForeignFolder / "page.mht");
}

// The entries of folder that the tests did not place there.
std::size_t OwnEntries(const fs::path& folder) {
    std::size_t count = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name != kForeignFile && name != kForeignFolder) ++count;
    }
    return count;
}

enum class Mode { kViewing, kSavingFiles, kSavingInMemory, kSavingThroughEngine };

const char* ModeName(Mode mode) {
    switch (mode) {
        case Mode::kViewing: return "viewing";
        case Mode::kSavingFiles: return "saving to files";
        case Mode::kSavingInMemory: return "saving in memory";
        case Mode::kSavingThroughEngine: return "saving through the engine";
    }
    return "";
}

// An opening of the session's items in one mode; its engine property file
// goes to an exchange folder of its own, its other files to the session's
// work folder. Through the engine, an attached message is converted as the
// engine does it: into a ".msg" file in the work folder, whose path comes back.
struct ModeOpening {
    ModeOpening(CPstRecovery& session, Mode mode) : opening(session) {
        opening.exchange_folder = exchange.Path();
        if (mode == Mode::kViewing) {
            opening.viewing = true;
            opening.property_grid = &grid;
            opening.preview = &preview;
            return;
        }
        opening.message_in_memory = mode == Mode::kSavingInMemory;
        if (mode == Mode::kSavingThroughEngine) {
            opening.save_options.engine = true;
            opening.unencoded_attachments = true;
            opening.convert_embedded = [&session](const fs::path&) {
                const fs::path msg = session.GetWorkFolder() / (NewGuidText() + ".msg");
                testing::WriteAllBytes(msg, {0xD0, 0xCF, 0x11, 0xE0});
                return msg;
            };
        }
    }
    testing::RecordingPropertyGrid grid;
    testing::RecordingPreview preview;
    testing::ScratchFolder exchange;
    ItemOpening opening;
};

struct OpenedSource {
    explicit OpenedSource(const fs::path& file) : wired(file, {.scan = false}) {
        EXPECT_TRUE(wired.opened) << file;
        testing::RecordingFolderTree tree;
        testing::ScanAndListEveryRow(wired.session, wired.tree, file.filename().string(),
                                     [this](const std::string&, const ItemRow& row) { items.push_back(LocatorOfRow(row)); });
    }
    testing::WiredSession wired;
    std::vector<ItemLocator> items;
};

// The sample files and damaged copies of the one with the most attachments.
struct SourceCase {
    std::string name;
    std::function<fs::path(const testing::ScratchFolder&)> make;
};

std::vector<SourceCase> SourceCases() {
    std::vector<SourceCase> cases;
    for (const std::string& name : testing::AllFixtureNames()) {
        cases.push_back({name, [name](const testing::ScratchFolder&) { return testing::FixturePath(name); }});
    }
    const auto enron_with = [](const std::string& what, std::function<void(std::vector<std::uint8_t>&)> damage) {
        return SourceCase{"unicode-enron.pst " + what, [what, damage](const testing::ScratchFolder& scratch) {
                              std::vector<std::uint8_t> bytes =
                                  testing::ReadAllBytes(testing::FixturePath("unicode-enron.pst"));
                              damage(bytes);
                              return scratch.Write("enron-" + std::to_string(what.size()) + ".pst", bytes);
                          }};
    };
    // Every 37th 512-byte page past the header overwritten: items read in
    // part, attachments cut short, openings that fail halfway.
    cases.push_back(enron_with("with pages overwritten", [](std::vector<std::uint8_t>& bytes) {
        for (std::size_t at = 0x4400; at + 512 <= bytes.size(); at += 37 * 512) {
            for (std::size_t i = 0; i < 512; ++i) bytes[at + i] = static_cast<std::uint8_t>(at * 7 + i * 13);
        }
    }));
    cases.push_back(enron_with("cut at 70 %", [](std::vector<std::uint8_t>& bytes) { bytes.resize(bytes.size() * 7 / 10); }));
    return cases;
}

class OpeningWorkFiles : public ::testing::TestWithParam<Mode> {};

// Item by item, one opening that opened every item before leaves in the
// work folder what a new opening of the item alone leaves: nothing of the
// items before it stays. A file it did not make stays, and once it ends
// none of its own do.
TEST_P(OpeningWorkFiles, EachOpeningRemovesTheFilesOfTheOneBeforeAndNothingElse) {
    const Mode mode = GetParam();
    for (const SourceCase& source_case : SourceCases()) {
        SCOPED_TRACE(source_case.name + ", " + ModeName(mode));
        testing::ScratchFolder scratch;
        const fs::path file = source_case.make(scratch);
        OpenedSource chained(file);
        OpenedSource alone(file);
        ASSERT_EQ(chained.items.size(), alone.items.size());
        const fs::path folder = chained.wired.session.GetWorkFolder();
        const fs::path alone_folder = alone.wired.session.GetWorkFolder();
        ASSERT_FALSE(folder.empty());
        PlaceForeignEntries(folder);
        std::size_t files_made = 0;
        std::size_t made_last = 0;
        {
            auto opening = std::make_unique<ModeOpening>(chained.wired.session, mode);
            for (std::size_t i = 0; i < chained.items.size(); ++i) {
                for (const auto& entry : fs::directory_iterator(alone_folder)) fs::remove_all(entry.path());
                std::size_t made_alone = 0;
                {
                    ModeOpening fresh(alone.wired.session, mode);
                    OpenItem(fresh.opening, alone.items[i]);
                    made_alone = OwnEntries(alone_folder);
                }
                OpenItem(opening->opening, chained.items[i]);
                ASSERT_EQ(OwnEntries(folder), made_alone) << "item " << i << ": files of the items before it stayed";
                files_made += made_alone;
                made_last = made_alone;
            }
            EXPECT_TRUE(ForeignEntriesStay(folder));
            opening.reset();
        }
        if (mode == Mode::kViewing) {
            // The preview still shows the last item's files: they go with
            // the session's work folder.
            EXPECT_EQ(OwnEntries(folder), made_last) << "the shown item's files went with the opening";
        } else {
            EXPECT_EQ(OwnEntries(folder), 0u) << "files of the last item stayed after the opening ended";
        }
        EXPECT_TRUE(ForeignEntriesStay(folder));
        // Attachments, message files or bodies go to files but in memory.
        if (source_case.name == "unicode-enron.pst" && mode != Mode::kSavingInMemory) {
            EXPECT_GT(files_made, 0u) << "the openings made no files at all";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, OpeningWorkFiles,
                         ::testing::Values(Mode::kViewing, Mode::kSavingFiles, Mode::kSavingInMemory,
                                           Mode::kSavingThroughEngine),
                         [](const auto& info) {
                             switch (info.param) {
                                 case Mode::kViewing: return std::string("Viewing");
                                 case Mode::kSavingFiles: return std::string("SavingFiles");
                                 case Mode::kSavingInMemory: return std::string("SavingInMemory");
                                 case Mode::kSavingThroughEngine: return std::string("SavingThroughEngine");
                             }
                             return std::string();
                         });

// A save by the program's own writers composes each message in memory: an
// item with a plain or HTML body leaves no RTF body in a file, which
// nothing would read.
TEST(SavingInMemory, AnItemWithAPlainOrHtmlBodyMakesNoRtfFile) {
    for (const std::string& name : testing::AllFixtureNames()) {
        SCOPED_TRACE(name);
        OpenedSource source(testing::FixturePath(name));
        const fs::path folder = source.wired.session.GetWorkFolder();
        ModeOpening saving(source.wired.session, Mode::kSavingInMemory);
        std::size_t with_other_body = 0;
        for (const ItemLocator& item : source.items) {
            const ComposedMessage message = OpenItemMessage(saving.opening, item);
            const BodyKind body = saving.opening.item.body_kind;
            if (!message.text || (body != BodyKind::kText && body != BodyKind::kHtml)) continue;
            ++with_other_body;
            for (const auto& entry : fs::directory_iterator(folder)) {
                EXPECT_NE(entry.path().extension(), ".Rtf") << "beside a " << BodyKindName(body) << " body";
            }
        }
        EXPECT_GT(with_other_body, 0u);
    }
}

// Without a work folder, a message composed in memory still opens when no
// step of it needs a file (its attachments held in memory); one that made a
// file with a folder (an attached message's message file, a large value)
// fails, as a message file without a folder does, rather than losing a part.
TEST(SavingInMemory, WithoutAWorkFolderOnlyAnItemThatNeedsNoFileOpens) {
    for (const char* name : {"unicode-enron.pst", "unicode-exchange.ost", "unicode-dist-list.pst"}) {
        SCOPED_TRACE(name);
        OpenedSource source(testing::FixturePath(name));
        CPstRecovery& session = source.wired.session;
        ReadingContext reading;
        reading.CloneFrom(session.reader, std::make_unique<ByteSourceView>(*session.reader.source_file.Source()));
        ItemOpening opening(SourceReader(reading, session.named_props, {}));
        opening.message_in_memory = true;
        ModeOpening with_folder(session, Mode::kSavingInMemory);
        std::size_t opened = 0, failed = 0;
        for (const ItemLocator& item : source.items) {
            const bool made_text = OpenItemMessage(with_folder.opening, item).text.has_value();
            const bool made_files = !with_folder.opening.made_work_files.Empty();
            const ComposedMessage message = OpenItemMessage(opening, item);
            if (made_files) {
                EXPECT_FALSE(message.Made());
                EXPECT_EQ(opening.last_error, "Unable to create the work folder");
                ++failed;
            } else {
                EXPECT_EQ(message.text.has_value(), made_text);
                if (made_text) ++opened;
            }
        }
        EXPECT_GT(opened, 0u);
        if (std::string(name) != "unicode-enron.pst") {
            EXPECT_GT(failed, 0u);
        }
    }
}

// A save that opens its items in turn (one worker) or ahead (four) leaves
// the files the window's preview keeps in the session's work folder alone.
TEST(SaveWorkFiles, ASaveLeavesTheFilesItDidNotMakeInTheSessionsWorkFolder) {
    for (const char* workers : {"1", "4"}) {
        for (const SaveOutputType type : {SaveOutputType::kMbox, SaveOutputType::kEml, SaveOutputType::kDbx}) {
            SCOPED_TRACE(std::string(workers) + " worker(s), output type " + std::to_string(static_cast<int>(type)));
            ::setenv("PSTR_SAVE_WORKERS", workers, 1);
            testing::ScratchFolder out;
            testing::WiredSession wired(testing::FixturePath("unicode-enron.pst"), {.with_progress = false});
            ASSERT_TRUE(wired.opened);
            std::function<void(TreeItem)> check_below = [&](TreeItem parent) {
                for (TreeItem item = wired.tree.GetFirstChild(parent); item != kNoTreeItem;
                     item = wired.tree.GetNextSibling(item)) {
                    wired.tree.SetCheck(item, true);
                    check_below(item);
                }
            };
            check_below(wired.session.SourceRootItem());
            const fs::path folder = wired.session.GetWorkFolder();
            PlaceForeignEntries(folder);
            SaveRequest request;
            request.output_type = type;
            request.destination = out.Path() / "saved";
            const SaveReport report = SaveCheckedFolders(wired.session, request, {});
            ::unsetenv("PSTR_SAVE_WORKERS");
            EXPECT_GT(report.SavedCount(), 0u);
            EXPECT_TRUE(ForeignEntriesStay(folder));
        }
    }
}

}  // namespace
}  // namespace pst

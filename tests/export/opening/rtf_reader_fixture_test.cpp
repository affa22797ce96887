// The RTF bodies of the sample files, decoded and read, against the bodies
// the same items keep in their other forms.
#include <gtest/gtest.h>
#include "engine/ndb/block_reader.h"
#include "engine/ltp/property_bag.h"
#include "engine/ltp/property_context.h"
#include "engine/ltp/property_tags.h"
#include "engine/ndb/subnode_map.h"
#include "engine/ndb/subnode_reader.h"

#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/ltp/compressed_rtf.h"
#include "engine/ndb/page_layout.h"
#include "engine/ltp/property_bag.h"
#include "engine/ltp/property_context.h"
#include "engine/ndb/subnode_reader.h"
#include "engine/session/pst_recovery.h"
#include "export/opening/rtf_reader.h"
#include "platform/utf16.h"
#include "support/btree_walk.h"
#include "support/fixtures.h"
#include "support/run_program.h"

namespace pst {
namespace {

// Runs of white space (NBSP included) as one space, none at the ends.
std::string Fold(std::string_view text) {
    // For example "  a \t\r\n b " folds to "a b".
    std::string out;
    bool space = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // NBSP reaches here as its two UTF-8 bytes C2 A0. Both bytes count as one space, and the
        // second is skipped by the increment below.
        const bool nbsp = c == '\xC2' && i + 1 < text.size() && text[i + 1] == '\xA0';
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || nbsp) {
            if (nbsp) ++i;
            // A space is owed only once something has been written, so leading white space is
            // dropped. A trailing run leaves the flag set, but no character follows to emit it.
            space = !out.empty();
            continue;
        }
        if (space) out.push_back(' ');
        space = false;
        out.push_back(c);
    }
    return out;
}

// &#NN; or &#xHH; as UTF-8.
std::string NumericEntity(std::string_view entity) {
    // The entity arrives with its "&#" and ";". For "&#x41;" the digits start at 3 and run size-4
    // = 2 characters ("41", giving "A"). For "&#233;" they start at 2 and run 6-3 = 3 characters
    // ("233", giving "é"). The caller checks only that the entity is longer than three characters
    // and starts "&#".
    const bool hex = entity[2] == 'x' || entity[2] == 'X';
    const std::string digits(entity.substr(hex ? 3 : 2, entity.size() - (hex ? 4 : 3)));
    std::string out;
    AppendUtf8(out, static_cast<char32_t>(std::stoul(digits, nullptr, hex ? 16 : 10)));
    return out;
}

// What a browser would show of simple HTML: tags and comments left out, the
// few entities mail uses replaced, line-ending tags as line breaks.
std::string VisibleText(std::string_view html) {
    std::string out;
    std::size_t i = 0;
    // Compares case-insensitively against a word that must already be lower case. It is false when
    // fewer characters remain than the word has.
    const auto lower_at = [&](std::size_t at, std::string_view word) {
        if (html.size() - at < word.size()) return false;
        for (std::size_t k = 0; k < word.size(); ++k) {
            if (std::tolower(static_cast<unsigned char>(html[at + k])) != word[k]) return false;
        }
        return true;
    };
    while (i < html.size()) {
        // An unterminated comment swallows the rest of the input.
        if (html.substr(i, 4) == "<!--") {
            const auto end = html.find("-->", i);
            i = end == std::string_view::npos ? html.size() : end + 3;
        } else if (lower_at(i, "<head")) {
            const auto end = html.find("</", i);
            i = (end != std::string_view::npos && lower_at(end, "</head")) ? end : i + 1;
            if (i == end) continue;
        } else if (html[i] == '<') {
            const auto end = html.find('>', i);
            // Opening and closing p and div tags, and br, become a newline. Every other tag
            // vanishes. A tag with no '>' swallows the rest of the input.
            if (lower_at(i, "<p") || lower_at(i, "</p") || lower_at(i, "<br") || lower_at(i, "<div") ||
                lower_at(i, "</div"))
                out += "\n";
            i = end == std::string_view::npos ? html.size() : end + 1;
        } else if (html[i] == '&') {
            const auto end = html.find(';', i);
            // With no ';' ahead the entity is just the '&'. It falls through to be copied as it
            // is, and the position moves by one.
            const std::string_view entity = html.substr(i, end == std::string_view::npos ? 1 : end - i + 1);
            if (entity == "&nbsp;") out += " ";
            else if (entity == "&amp;") out += "&";
            else if (entity == "&lt;") out += "<";
            else if (entity == "&gt;") out += ">";
            else if (entity == "&quot;") out += "\"";
            else if (entity.size() > 3 && entity[1] == '#') out += NumericEntity(entity);
            else out += entity;
            i += entity.size();
        } else {
            out.push_back(html[i++]);
        }
    }
    return out;
}

// Every sample file; the offline store holds RTF written from HTML, from
// text and by Word.
std::vector<std::string> FixturesWithBodies() { return testing::AllFixtureNames(); }

// Tallies kept across all sample files, so the thresholds at the end prove that comparisons took
// place and not merely that none failed.
struct BodyCounts {
    std::size_t bodies = 0;
    std::size_t compared_with_text = 0;
    std::size_t compared_with_html = 0;
    std::size_t carrying_html = 0;
    std::size_t carrying_text = 0;
};

TEST(RtfReaderFixtures, BodiesMatchTheItemsOtherBodies) {
    BodyCounts counts;
    for (const std::string& name : FixturesWithBodies()) {
        testing::ScratchFolder scratch;
        CPstRecovery session(scratch.Path());
        // Each file gets its own scratch folder and session, so work files of one sample cannot
        // affect the next.
        ASSERT_TRUE(session.OpenSourceFile(testing::FixturePath(name))) << name;
        testing::ForEachMessageBag(session, [&](const NbtEntry& node, CPropertyBag& bag) {
            // Only messages that store a compressed RTF body take part.
            const auto value = bag.GetBytes(kPropRtfCompressed);
            if (!value) return;
            ++counts.bodies;
            const DecodedRtf decoded = DecodeCompressedRtf(*value);
            const std::string rtf(decoded.text.begin(), decoded.text.end());
            const RtfDocument doc = ReadRtf(rtf);
            SCOPED_TRACE(name + " node " + std::to_string(node.nid));
            // The reader's complete flag must agree with the decoder's own integrity check, so a
            // damaged compressed stream must read as an incomplete document.
            EXPECT_EQ(doc.complete, decoded.Intact());

            const std::string body = bag.GetString(kPropBody);
            const auto html = bag.GetBytes(kPropHtml);
            // Bodies from HTML are checked against the stored HTML property. Bodies from text must
            // carry exactly PlainTextToHtml of their text, then fall through to the same
            // plain-body comparison that plain RTF gets.
            switch (doc.origin) {
                case RtfOrigin::kHtml:
                    ++counts.carrying_html;
                    if (html) {
                        ++counts.compared_with_html;
                        // Both sides are folded because the encapsulated and stored HTML may
                        // differ in white space alone.
                        EXPECT_EQ(Fold(doc.html), Fold(std::string(html->begin(), html->end())));
                    }
                    // The HTML taken out and the RTF's own rendering of it
                    // are read along different paths; they show one text.
                    EXPECT_EQ(Fold(VisibleText(doc.html)), Fold(doc.text));
                    // A non-empty text keeps the comparison above from passing on two empty
                    // strings.
                    EXPECT_FALSE(Fold(doc.text).empty());
                    break;
                case RtfOrigin::kText:
                    ++counts.carrying_text;
                    EXPECT_EQ(doc.html, PlainTextToHtml(doc.text));
                    [[fallthrough]];
                case RtfOrigin::kRtf:
                    if (!body.empty()) {
                        ++counts.compared_with_text;
                        EXPECT_EQ(Fold(doc.text), Fold(body));
                    }
                    break;
            }
        });
    }
    // More than 100 RTF bodies must have been read in all, and at least two compared with a plain
    // body.
    EXPECT_GT(counts.bodies, 100u);
    EXPECT_GE(counts.compared_with_text, 2u);
    // The stricter counts for HTML- and text-made bodies apply only when this sample file is
    // present.
    if (std::filesystem::exists(testing::FixturePath("unicode-exchange.ost"))) {
        EXPECT_GE(counts.carrying_html, 2u);
        EXPECT_GE(counts.carrying_text, 50u);
    }
}

// Every decoded RTF body of the sample files.
std::vector<std::string> AllRtfBodies() {
    // Files that fail to open are skipped rather than failing. Bodies are kept whether or not
    // their decoding was intact.
    std::vector<std::string> bodies;
    for (const std::string& name : FixturesWithBodies()) {
        testing::ScratchFolder scratch;
        CPstRecovery session(scratch.Path());
        if (!session.OpenSourceFile(testing::FixturePath(name))) continue;
        testing::ForEachMessageBag(session, [&](const NbtEntry& node, CPropertyBag& bag) {
            if (const auto value = bag.GetBytes(kPropRtfCompressed)) {
                const DecodedRtf decoded = DecodeCompressedRtf(*value);
                bodies.emplace_back(decoded.text.begin(), decoded.text.end());
            }
        });
    }
    return bodies;
}

// The encapsulated bodies, and a few documents built to show the rules at
// their edges, against an independent de-encapsulating reader (the npm
// package rtf-stream-parser, installed by scripts/install-deps.sh): the same
// mode and the same body, byte for byte.
TEST(RtfReaderOracle, AgreesWithAnIndependentDeEncapsulator) {
    // The three hand-built documents come first, so they are files 0, 1 and 2 in the scratch
    // folder.
    std::vector<std::string> documents = {
        "{\\rtf1\\ansi\\ansicpg1252\\fromhtml1 \\deff0{\\fonttbl{\\f0\\fswiss\\fcharset0 Arial;}"
        "{\\f1\\fnil\\fcharset204 Cyr;}}{\\*\\htmltag19 <html>}{\\*\\htmltag241 T\\'e9st \\{1\\}\\par\\tab}"
        "\\htmlrtf \\lang1033 \\htmlrtf0 {\\*\\htmltag64}\\htmlrtf {\\htmlrtf0 Caf\\'e9 {\\*\\htmltag84 &amp;}"
        "\\htmlrtf &\\htmlrtf0 \\f1\\'c0\\f0 \\uc1\\u8364?{\\*\\mhtmltag84 <img src=\"cid:a\">}"
        "{\\*\\htmltag84 <img src=\"a.png\">}\\htmlrtf\\par}\\htmlrtf0{\\*\\htmltag27 </html>}}",
        "{\\rtf1\\ansi\\fromhtml1 \\htmlrtf {\\htmlrtf0 X{\\htmlrtf1 h}X}Y\\htmlrtf0 Z\\htmlrtf1 W\\htmlrtf0"
        "{\\*\\htmltag0 \\'3c\\u62?}}",
        "{\\rtf1\\ansi\\ansicpg1251\\deff0\\fromtext{\\fonttbl{\\f0\\fswiss\\fcharset204 Arial;}}"
        "{\\*\\generator Microsoft Exchange Server;}\\uc1\\pard\\plain\\f0 Line one \\'ef\\'f0\\'e8\\par"
        "\\htmlrtf{\\f0\\b rtf only}\\htmlrtf0 Line\\tab two & <three>\\line\\u-10179?\\u-8704?\\par}",
    };
    for (std::string& body : AllRtfBodies()) {
        // Only encapsulated bodies are added, since plain RTF has no de-encapsulated form to
        // compare.
        if (ReadRtf(body).origin != RtfOrigin::kRtf) documents.push_back(std::move(body));
    }
    // More than three documents means at least one sample body joined the hand-built ones.
    ASSERT_GT(documents.size(), 3u);

    testing::ScratchFolder scratch;
    for (std::size_t i = 0; i < documents.size(); ++i) {
        // Each document is written in binary as "<i>.rtf", so CR LF and 8-bit bytes reach the
        // script unchanged.
        std::ofstream(scratch.Path() / (std::to_string(i) + ".rtf"), std::ios::binary) << documents[i];
    }
    const testing::ProgramRun root = testing::RunProgram({"npm", "root", "-g"});
    ASSERT_EQ(root.exit_code, 0) << "npm is missing: run scripts/install-deps.sh";
    // The first line printed by "npm root -g" is the global module folder. It is passed as
    // NODE_PATH so node can load the package.
    const std::string node_path = root.out.substr(0, root.out.find('\n'));
    const testing::ProgramRun run = testing::RunProgram(
        {"env", "NODE_PATH=" + node_path, "node", PSTR_TEST_TOOLS_DIR "/rtf_deencapsulate.js", scratch.Path().string()});
    ASSERT_EQ(run.exit_code, 0) << "rtf-stream-parser did not run (scripts/install-deps.sh installs it): " << run.err;

    for (std::size_t i = 0; i < documents.size(); ++i) {
        const std::string theirs = testing::ReadAllText(scratch.Path() / (std::to_string(i) + ".out"));
        const RtfDocument ours = ReadRtf(documents[i]);
        const std::string mode = ours.origin == RtfOrigin::kHtml ? "html" : "text";
        // The expected form is the mode word, a newline, then the HTML for HTML-made bodies or the
        // text for text-made ones.
        EXPECT_EQ(mode + "\n" + (ours.origin == RtfOrigin::kHtml ? ours.html : ours.text), theirs)
            << "document " << i;
    }
}

}  // namespace
}  // namespace pst

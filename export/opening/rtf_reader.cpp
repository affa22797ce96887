#include "export/opening/rtf_reader.h"

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/ascii_text.h"
#include "platform/code_page.h"
#include "platform/html_escape.h"
#include "platform/system_code_page.h"
#include "platform/utf16.h"
#include "platform/windows_code_page.h"

namespace pst {
namespace {

// ---------------------------------------------------------------------------
// Tokens

enum class TokenKind {
    kGroupOpen,   // {
    kGroupClose,  // }
    kWord,        // \name or \nameN
    kSymbol,      // \ and one character that is not a letter
    kHexByte,     // \'hh
    kText,        // a run of plain bytes
    kBinary,      // the data of \binN
    kEnd,
};

struct Token {
    TokenKind kind = TokenKind::kEnd;
    std::string_view text;  // the word's name, or the text run or binary data
    bool has_param = false;
    std::int32_t param = 0;
    char symbol = 0;
    std::uint8_t byte = 0;
};

Token MakeToken(TokenKind kind) {
    Token token;
    token.kind = kind;
    return token;
}

// Longer names are no RTF control words; they are read whole and ignored.
constexpr std::size_t kMaxWordLength = 32;
// Parameters are 16- or 32-bit; more digits are read and the value clamped.
constexpr int kMaxParamDigits = 10;

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Splits RTF into tokens in one pass. Line breaks and NUL bytes outside
// control words are not text in RTF and are dropped here.
class Tokenizer {
public:
    explicit Tokenizer(std::string_view in) : in_(in) {}

    Token Next() {
        for (;;) {
            if (pos_ >= in_.size()) return Token{};
            const char c = in_[pos_];
            if (c == '\r' || c == '\n' || c == '\0') {
                ++pos_;
                continue;
            }
            if (c == '{') {
                ++pos_;
                return MakeToken(TokenKind::kGroupOpen);
            }
            if (c == '}') {
                ++pos_;
                return MakeToken(TokenKind::kGroupClose);
            }
            if (c == '\\') return Control();
            const std::size_t start = pos_;
            while (pos_ < in_.size()) {
                const char t = in_[pos_];
                if (t == '{' || t == '}' || t == '\\' || t == '\r' || t == '\n' || t == '\0') break;
                ++pos_;
            }
            Token token = MakeToken(TokenKind::kText);
            token.text = in_.substr(start, pos_ - start);
            return token;
        }
    }

    // A control sequence or \bin data was cut off by the end of the input.
    bool Truncated() const { return truncated_; }
    // A \' was not followed by two hex digits. The escape is dropped without
    // a token of its own, so it also hides from the check of how the
    // document starts ("{\'\rtf1" would read as "{\rtf1").
    bool BrokenEscape() const { return broken_escape_; }

private:
    Token Control() {
        ++pos_;  // the backslash
        if (pos_ >= in_.size()) {
            truncated_ = true;
            return Token{};
        }
        const char c = in_[pos_];
        if (IsLetter(c)) return Word();
        ++pos_;
        if (c == '\'') {
            if (in_.size() - pos_ < 2) {
                truncated_ = true;
                pos_ = in_.size();
                return Token{};
            }
            const int high = AsciiHexValue(in_[pos_]);
            const int low = AsciiHexValue(in_[pos_ + 1]);
            if (high < 0 || low < 0) {  // a broken escape: dropped, and the document is damaged
                broken_escape_ = true;
                return Next();
            }
            pos_ += 2;
            Token token = MakeToken(TokenKind::kHexByte);
            token.byte = static_cast<std::uint8_t>(high * 16 + low);
            return token;
        }
        if (c == '\r' || c == '\n') {  // a backslash before a line break is \par
            Token token = MakeToken(TokenKind::kWord);
            token.text = "par";
            return token;
        }
        Token token = MakeToken(TokenKind::kSymbol);
        token.symbol = c;
        return token;
    }

    Token Word() {
        const std::size_t start = pos_;
        while (pos_ < in_.size() && IsLetter(in_[pos_])) ++pos_;
        Token token = MakeToken(TokenKind::kWord);
        token.text = in_.substr(start, pos_ - start);
        if (token.text.size() > kMaxWordLength) token.text = {};

        bool negative = false;
        if (pos_ + 1 < in_.size() && in_[pos_] == '-' && IsDigit(in_[pos_ + 1])) {
            negative = true;
            ++pos_;
        }
        std::int64_t value = 0;
        int digits = 0;
        while (pos_ < in_.size() && IsDigit(in_[pos_])) {
            if (digits < kMaxParamDigits) value = value * 10 + (in_[pos_] - '0');
            ++digits;
            ++pos_;
        }
        if (digits > 0) {
            token.has_param = true;
            if (negative) value = -value;
            if (value > INT32_MAX) value = INT32_MAX;
            if (value < INT32_MIN) value = INT32_MIN;
            token.param = static_cast<std::int32_t>(value);
        }
        if (pos_ < in_.size() && in_[pos_] == ' ') ++pos_;  // the delimiter belongs to the word

        if (token.text == "bin" && token.has_param && token.param > 0) {
            const std::size_t want = static_cast<std::size_t>(token.param);
            const std::size_t have = in_.size() - pos_;
            if (want > have) truncated_ = true;
            Token data = MakeToken(TokenKind::kBinary);
            data.text = in_.substr(pos_, std::min(want, have));
            pos_ += data.text.size();
            return data;
        }
        return token;
    }

    std::string_view in_;
    std::size_t pos_ = 0;
    bool truncated_ = false;
    bool broken_escape_ = false;
};

// ---------------------------------------------------------------------------
// Code pages

constexpr int kDocumentCodePage = 0;  // a font that takes the document's \ansicpg
constexpr int kMacRoman = 10000;

// The code page of a font's \fcharsetN (the Windows character set numbers).
int CharsetCodePage(int charset) {
    switch (charset) {
        case 77: return kMacRoman;
        case 128: return 932;    // Shift-JIS
        case 129: return 949;    // Hangul
        case 130: return 1361;   // Johab
        case 134: return 936;    // GB 2312
        case 136: return 950;    // Big5
        case 161: return 1253;   // Greek
        case 162: return 1254;   // Turkish
        case 163: return 1258;   // Vietnamese
        case 177: return 1255;   // Hebrew
        case 178: case 179: case 180: return 1256;  // Arabic
        case 181: return 1255;   // Hebrew user
        case 186: return 1257;   // Baltic
        case 204: return 1251;   // Cyrillic
        case 222: return 874;    // Thai
        case 238: return 1250;   // Central European
        case 254: return 437;    // PC 437
        case 255: return 850;    // OEM
        default: return kDocumentCodePage;  // ANSI, default and symbol fonts
    }
}

// ---------------------------------------------------------------------------
// The simple HTML made from RTF that carries no other body

struct CharFormat {
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool operator==(const CharFormat&) const = default;
};

// Paragraphs as <p> elements that keep spaces and tabs; character formats
// as <b>, <i> and <u>. Tags are written only next to text, so markup with
// nothing to show writes nothing.
class SimpleHtml {
public:
    void Text(std::string_view utf8, const CharFormat& format) {
        OpenParagraph();
        if (!(format == open_)) {
            CloseFormat();
            if (format.bold) body_ += "<b>";
            if (format.italic) body_ += "<i>";
            if (format.underline) body_ += "<u>";
            open_ = format;
        }
        body_ += EscapeHtml(utf8);
    }
    void LineBreak() {
        OpenParagraph();
        body_ += "<br>";
    }
    void EndParagraph() {
        if (!in_paragraph_) {
            body_ += "<p><br></p>\r\n";  // an empty paragraph keeps its line
            return;
        }
        CloseFormat();
        body_ += "</p>\r\n";
        in_paragraph_ = false;
    }
    std::size_t Size() const { return body_.size(); }

    std::string Finish() {
        if (in_paragraph_) EndParagraph();
        std::string page =
            "<html><head><meta charset=\"utf-8\">"
            "<style>p{margin:0;white-space:pre-wrap}</style></head><body>\r\n";
        page += body_;
        page += "</body></html>\r\n";
        return page;
    }

private:
    void OpenParagraph() {
        if (in_paragraph_) return;
        body_ += "<p>";
        in_paragraph_ = true;
    }
    void CloseFormat() {
        if (open_.underline) body_ += "</u>";
        if (open_.italic) body_ += "</i>";
        if (open_.bold) body_ += "</b>";
        open_ = {};
    }

    std::string body_;
    bool in_paragraph_ = false;
    CharFormat open_;
};

// ---------------------------------------------------------------------------
// The reader

enum class Destination : std::uint8_t {
    kBody,       // the document's text
    kSkip,       // a destination whose text is not shown
    kFontTable,  // \fonttbl: read for the fonts' code pages
    kHtmlTag,    // \*\htmltag: encapsulated HTML markup
};

struct GroupState {
    Destination destination = Destination::kBody;
    bool htmlrtf = false;  // inside \htmlrtf ... \htmlrtf0
    CharFormat format;
    std::int32_t font = -1;  // -1: the default font (\deff)
    std::int32_t uc = 1;     // fallback characters after \uN
};

// Destinations that hold no text of the body. Starred destinations ({\*\...})
// are skipped whatever their name.
bool IsSkippedDestination(std::string_view word) {
    static const std::unordered_set<std::string_view> kSkipped = {
        "author", "annotation", "atnauthor", "atnid", "bkmkend", "bkmkstart", "buptim", "colorschememapping",
        "colortbl", "comment", "company", "creatim", "datastore", "do", "doccomm", "docvar", "fldinst",
        "filetbl", "footer", "footerf", "footerl", "footerr", "footnote", "ftncn", "ftnsep", "ftnsepc",
        "generator", "header", "headerf", "headerl", "headerr", "info", "keywords", "latentstyles",
        "listoverridetable", "listtable", "manager", "mhtmltag", "nonshppict", "object", "objdata",
        "operator", "pgdsctbl", "pict", "printim", "private", "revtbl", "revtim", "rsidtbl", "shpinst",
        "stylesheet", "subject", "template", "themedata", "title", "userprops", "xmlnstbl"};
    return kSkipped.contains(word);
}

// Control words that stand for one character.
const char* CharacterOf(std::string_view word) {
    struct Named {
        std::string_view word;
        const char* utf8;
    };
    static constexpr Named kCharacters[] = {
        {"lquote", "\u2018"},  {"rquote", "\u2019"},  {"ldblquote", "\u201C"}, {"rdblquote", "\u201D"},
        {"bullet", "\u2022"},  {"endash", "\u2013"},  {"emdash", "\u2014"},    {"emspace", "\u2003"},
        {"enspace", "\u2002"}, {"qmspace", "\u2005"}, {"zwj", "\u200D"},       {"zwnj", "\u200C"},
        {"ltrmark", "\u200E"}, {"rtlmark", "\u200F"},
    };
    for (const Named& named : kCharacters) {
        if (word == named.word) return named.utf8;
    }
    return nullptr;
}

// How far into the document the encapsulation marks may appear: they belong
// to the header, before the font table.
constexpr std::size_t kMaxHeaderTokens = 10;

// Every output together stays below this multiple of the input (plus a
// little): more means the input is built to make output, and reading stops.
constexpr std::size_t kOutputFactor = 24;
constexpr std::size_t kOutputSlack = 64 * 1024;

class RtfReader {
public:
    explicit RtfReader(std::string_view rtf)
        : tokens_(rtf), output_limit_(rtf.size() * kOutputFactor + kOutputSlack) {
        stack_.push_back(GroupState{});  // the state outside every group
    }

    RtfDocument Read() {
        std::size_t count = 0;
        for (Token token = tokens_.Next(); token.kind != TokenKind::kEnd; token = tokens_.Next()) {
            if (count == 0) starts_as_rtf_ = token.kind == TokenKind::kGroupOpen;
            if (count == 1) starts_as_rtf_ = starts_as_rtf_ && token.kind == TokenKind::kWord && token.text == "rtf";
            ++count;
            Take(token, count);
            if (ended_) break;
            if (OutputSize() > output_limit_) {
                damaged_ = true;
                break;
            }
        }
        FlushBytes();
        if (pending_high_surrogate_) EmitCodePoint(0xFFFD);

        RtfDocument doc;
        doc.origin = origin_;
        doc.complete = starts_as_rtf_ && ended_ && !damaged_ && !tokens_.Truncated() && !tokens_.BrokenEscape();
        switch (origin_) {
            case RtfOrigin::kHtml:
                doc.html = std::move(encapsulated_);
                doc.text = std::move(text_);
                break;
            case RtfOrigin::kText:
                doc.text = std::move(encapsulated_);
                doc.html = PlainTextToHtml(doc.text);
                break;
            case RtfOrigin::kRtf:
                doc.html = html_.Finish();
                doc.text = std::move(text_);
                break;
        }
        return doc;
    }

private:
    GroupState& Top() { return stack_.back(); }
    std::size_t Depth() const { return stack_.size() - 1; }
    std::size_t OutputSize() const { return encapsulated_.size() + text_.size() + html_.Size(); }

    void Take(const Token& token, std::size_t count) {
        if (token.kind == TokenKind::kGroupOpen || token.kind == TokenKind::kGroupClose) {
            FlushBytes();
            skip_ = 0;
            starred_ = false;
            if (token.kind == TokenKind::kGroupOpen) {
                OpenGroup();
            } else {
                CloseGroup();
            }
            return;
        }
        if (too_deep_ > 0) return;
        if (skip_ > 0) {  // the fallback of a \uN: one token stands for one character
            if (token.kind == TokenKind::kText) {
                const std::size_t dropped = std::min<std::size_t>(skip_, token.text.size());
                skip_ -= static_cast<std::int32_t>(dropped);
                if (dropped < token.text.size()) AddBytes(token.text.substr(dropped));
            } else {
                --skip_;
            }
            return;
        }
        switch (token.kind) {
            case TokenKind::kText:
                AddBytes(token.text);
                starred_ = false;
                break;
            case TokenKind::kHexByte:
                AddBytes(std::string_view(reinterpret_cast<const char*>(&token.byte), 1));
                starred_ = false;
                break;
            case TokenKind::kWord:
                FlushBytes();
                Word(token, count);
                starred_ = false;
                break;
            case TokenKind::kSymbol:
                FlushBytes();
                Symbol(token.symbol);
                break;
            case TokenKind::kBinary:
            case TokenKind::kGroupOpen:
            case TokenKind::kGroupClose:
            case TokenKind::kEnd:
                FlushBytes();
                starred_ = false;
                break;
        }
    }

    void OpenGroup() {
        if (too_deep_ > 0 || Depth() >= kMaxRtfGroupDepth) {
            ++too_deep_;
            damaged_ = true;
            return;
        }
        stack_.push_back(stack_.back());
    }

    void CloseGroup() {
        if (too_deep_ > 0) {
            --too_deep_;
            return;
        }
        if (Depth() == 0) return;  // a stray brace outside the document
        stack_.pop_back();
        if (Depth() == 0) ended_ = true;  // the document's own group is closed
    }

    void Word(const Token& token, std::size_t count) {
        const std::string_view word = token.text;
        GroupState& state = Top();
        if (state.destination == Destination::kSkip) return;

        if (starred_ && word != "htmltag") {
            state.destination = Destination::kSkip;
            return;
        }
        if (state.destination == Destination::kFontTable) {
            FontTableWord(token);
            return;
        }
        if (word == "htmltag") {
            state.destination = Destination::kHtmlTag;
            return;
        }
        if (word == "fonttbl") {
            state.destination = Destination::kFontTable;
            return;
        }
        if (IsSkippedDestination(word)) {
            state.destination = Destination::kSkip;
            return;
        }

        const bool on = !token.has_param || token.param != 0;
        if (word == "par" || word == "sect" || word == "page" || word == "row") {
            Paragraph();
        } else if (word == "line") {
            LineBreak();
        } else if (word == "tab" || word == "cell" || word == "nestcell") {
            EmitText("\t");
        } else if (const char* character = CharacterOf(word)) {
            EmitText(character);
        } else if (word == "u" && token.has_param) {
            // A 16-bit signed value; negative numbers stand for the upper half.
            EmitCodePoint(static_cast<std::uint16_t>(token.param));
            skip_ = state.uc;
        } else if (word == "uc" && token.has_param) {
            state.uc = std::max<std::int32_t>(token.param, 0);
        } else if (word == "htmlrtf") {
            state.htmlrtf = on;
        } else if (word == "f" && token.has_param) {
            state.font = token.param;
        } else if (word == "plain") {
            state.format = {};
            state.font = -1;
        } else if (word == "b") {
            state.format.bold = on;
        } else if (word == "i") {
            state.format.italic = on;
        } else if (word == "ul" || word == "uld" || word == "uldb" || word == "ulw" || word == "uldash" ||
                   word == "ulth" || word == "ulwave") {
            state.format.underline = on;
        } else if (word == "ulnone") {
            state.format.underline = false;
        } else if (word == "deff" && token.has_param) {
            default_font_ = token.param;
        } else if (word == "ansicpg" && token.has_param && token.param > 0) {
            document_code_page_ = token.param;
        } else if (word == "mac") {
            document_code_page_ = kMacRoman;
        } else if (word == "pc") {
            document_code_page_ = 437;
        } else if (word == "pca") {
            document_code_page_ = 850;
        } else if (Depth() == 1 && count <= kMaxHeaderTokens && !origin_seen_) {
            if (word == "fromhtml" && token.has_param && token.param == 1) {
                origin_ = RtfOrigin::kHtml;
                origin_seen_ = true;
            } else if (word == "fromtext") {
                origin_ = RtfOrigin::kText;
                origin_seen_ = true;
            }
        }
    }

    void FontTableWord(const Token& token) {
        const std::string_view word = token.text;
        if (!token.has_param) {
            if (word == "falt" || word == "fname" || word == "panose") Top().destination = Destination::kSkip;
            return;
        }
        if (word == "f") {
            table_font_ = token.param;
        } else if (word == "fcharset") {
            SetFontCodePage(CharsetCodePage(token.param));
        } else if (word == "cpg" && token.param > 0) {
            SetFontCodePage(token.param);
        }
    }

    void SetFontCodePage(int code_page) {
        if (table_font_ < 0) return;
        font_code_pages_[table_font_] = code_page;
    }

    void Symbol(char symbol) {
        switch (symbol) {
            case '\\': EmitText("\\"); break;
            case '{': EmitText("{"); break;
            case '}': EmitText("}"); break;
            case '~': EmitText("\u00A0"); break;  // non-breaking space
            case '_': EmitText("\u2011"); break;  // non-breaking hyphen
            case '*': starred_ = true; break;
            default: break;  // optional hyphen, index and formula marks
        }
    }

    int CurrentCodePage() {
        const std::int32_t font = Top().font >= 0 ? Top().font : default_font_;
        const auto found = font_code_pages_.find(font);
        if (found == font_code_pages_.end() || found->second == kDocumentCodePage) return document_code_page_;
        return found->second;
    }

    // The iconv charset of a code page, looked up once per document; one
    // iconv does not know reads in the system's ANSI code page.
    const std::string& Charset(int code_page) {
        auto found = charsets_.find(code_page);
        if (found != charsets_.end()) return found->second;
        std::string charset = code_page == kMacRoman ? "MACINTOSH" : CharsetOfWindowsCodePage(code_page);
        if (charset.empty()) charset = SystemCodePageCharset();
        return charsets_.emplace(code_page, std::move(charset)).first->second;
    }

    // Plain bytes wait here until something else comes, so that the two
    // bytes of a double-byte character are converted together.
    void AddBytes(std::string_view bytes) {
        const Destination destination = Top().destination;
        if (destination != Destination::kBody && destination != Destination::kHtmlTag) return;
        pending_ += bytes;
    }

    void FlushBytes() {
        if (pending_.empty()) return;
        bool ascii = true;
        for (char c : pending_) {
            if (static_cast<unsigned char>(c) >= 0x80) {
                ascii = false;
                break;
            }
        }
        if (ascii) {
            EmitText(pending_);
        } else {
            const auto* data = reinterpret_cast<const std::uint8_t*>(pending_.data());
            EmitText(CodePageToUtf8(std::span(data, pending_.size()), Charset(CurrentCodePage()).c_str()));
        }
        pending_.clear();
    }

    // The outputs a character goes to: the encapsulated body unless \htmlrtf
    // hides it, and the RTF's own rendering for the body's text only.
    bool ToEncapsulated() {
        const GroupState& state = Top();
        if (state.htmlrtf) return false;
        return state.destination == Destination::kBody ||
               (state.destination == Destination::kHtmlTag && origin_ == RtfOrigin::kHtml);
    }
    bool ToRendered() { return Top().destination == Destination::kBody; }

    void EmitText(std::string_view utf8) {
        if (pending_high_surrogate_) {
            pending_high_surrogate_ = 0;
            EmitText("\uFFFD");
        }
        if (ToEncapsulated()) encapsulated_ += utf8;
        if (ToRendered()) {
            text_ += utf8;
            html_.Text(utf8, Top().format);
        }
    }

    void EmitCodePoint(char32_t code_point) {
        if (code_point >= 0xDC00 && code_point <= 0xDFFF && pending_high_surrogate_) {
            code_point = 0x10000 + ((pending_high_surrogate_ - 0xD800) << 10) + (code_point - 0xDC00);
            pending_high_surrogate_ = 0;
        } else if (code_point >= 0xD800 && code_point <= 0xDBFF) {
            if (pending_high_surrogate_) EmitText("\uFFFD");
            pending_high_surrogate_ = code_point;
            return;
        }
        std::string utf8;
        AppendUtf8(utf8, code_point);
        EmitText(utf8);
    }

    void Paragraph() {
        if (pending_high_surrogate_) EmitText("");
        if (ToEncapsulated()) encapsulated_ += "\r\n";
        if (ToRendered()) {
            text_ += "\r\n";
            html_.EndParagraph();
        }
    }

    void LineBreak() {
        if (pending_high_surrogate_) EmitText("");
        if (ToEncapsulated()) encapsulated_ += "\r\n";
        if (ToRendered()) {
            text_ += "\r\n";
            html_.LineBreak();
        }
    }

    Tokenizer tokens_;
    const std::size_t output_limit_;
    std::vector<GroupState> stack_;
    std::size_t too_deep_ = 0;  // groups opened past the depth bound
    bool starts_as_rtf_ = false;
    bool ended_ = false;
    bool damaged_ = false;
    bool starred_ = false;
    std::int32_t skip_ = 0;  // fallback characters still to skip

    RtfOrigin origin_ = RtfOrigin::kRtf;
    bool origin_seen_ = false;

    // Without \ansicpg the text is in the ANSI code page of the system
    // that wrote it; the user's own is the best guess for that.
    int document_code_page_ = static_cast<int>(SystemAnsiCodePage());
    std::int32_t default_font_ = -1;
    std::int32_t table_font_ = -1;
    std::unordered_map<std::int32_t, int> font_code_pages_;
    std::unordered_map<int, std::string> charsets_;

    std::string pending_;
    char32_t pending_high_surrogate_ = 0;

    std::string encapsulated_;
    std::string text_;
    SimpleHtml html_;
};

}  // namespace

RtfDocument ReadRtf(std::string_view rtf) { return RtfReader(rtf).Read(); }

std::string PlainTextToHtml(std::string_view text) {
    std::string page = "<html><head><meta charset=\"utf-8\"></head><body><div style=\"white-space:pre-wrap\">";
    page += EscapeHtml(text);
    page += "</div></body></html>\r\n";
    return page;
}

}  // namespace pst

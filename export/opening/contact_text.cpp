// The contact text: a fixed table of labelled fields read from the item's
// property context, then, for a distribution list, its members.
#include "export/opening/contact_text.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <span>
#include <string_view>

#include "engine/ltp/named_prop_map.h"
#include "engine/ltp/property_bag.h"
#include "engine/ltp/property_tags.h"
#include "engine/ndb/subnode_reader.h"
#include "platform/ascii_text.h"
#include "platform/byte_sink.h"

namespace pst {
namespace {

// A text field known by its LID in the contact property set; the fallback
// LID (0 for none) is read when the first gives no text.
struct NamedField {
    const char* label;
    std::uint32_t lid;
    std::uint32_t fallback_lid;
};

// A text field known by its property identifier as stored.
struct StoredField {
    const char* label;
    std::uint16_t id;
};

// Labels are the program's own texts, spelling included.
constexpr NamedField kNamedFields[] = {
    {"YOMI COMPANY NAME", 0x8002, 0},
    {"FILE UNDER", 0x8005, 0},
    {"DEPARTMENT", 0x8010, 0},
    {"HOME ADDRESS", 0x801A, 0},
    {"WORK ADDRESS", 0x801B, 0},
    {"OTHER ADDRESS", 0x801C, 0},
    {"POSTAL ADDRESS ID", 0x8022, 0},
    {"HTML WEBPAGE", 0x802B, 0},
    {"YOMI FIRST NAME", 0x802C, 0},
    {"YOMI LAST NAME", 0x802D, 0},
    {"WORK ADDRESS STREET", 0x8045, 0},
    {"WORK ADDRESS CITY", 0x8046, 0},
    {"WORK ADDRESS STATE", 0x8047, 0},
    {"WORK ADDRESS POSTAL CODE", 0x8048, 0},
    {"WORK ADDRESS COUNTRY", 0x8049, 0},
    {"WORK ADDRESS POST OFFICE BOX", 0x804A, 0},
    {"CONTACT USER FIELD1", 0x804F, 0},
    {"CONTACT USER FIELD2", 0x8050, 0},
    {"CONTACT USER FIELD3", 0x8051, 0},
    {"CONTACT USER FIELD4", 0x8052, 0},
    {"DISTRIBUTION LIST", 0x8053, 0},
    {"INSTANT MESSAGING ADDRESS", 0x8062, 0},
    {"EMAIL1 DISPLAY NAME", 0x80A9, 0x8080},
    {"EMAIL1 ADDRESS TYPE", 0x8082, 0},
    {"EMAIL1 EMAIL ADDRESS", 0x8083, 0},
    {"EMAIL1 ORIGINAL DISPLAY NAME", 0x8084, 0},
    {"EMAIL1 EMAIL TYPE", 0x8087, 0},
    {"EMAIL2 DISPLAY NAME", 0x80AA, 0x8090},
    {"EMAIL2 ADDRESS TYPE", 0x8092, 0},
    {"EMAIL2 EMAIL ADDRESS", 0x8093, 0},
    {"EMAIL2 ORIGINAL DISPLAY NAME", 0x8094, 0},
    {"EMAIL3 DISPLAY NAME", 0x80AB, 0x80A0},
    {"EMAIL3 ADDRESS TYPE", 0x80A2, 0},
    {"EMAIL3 EMAIL ADDRESS", 0x80A3, 0},
    {"EMAIL3 ORIGINAL DISPLAY NAME", 0x80A4, 0},
    {"FAX1 ADDRESS TYPE", 0x80B2, 0},
    {"FAX1 EMAIL ADDRESS", 0x80B3, 0},
    {"FAX1 ORIGINAL DISPLAY NAME", 0x80B4, 0},
    {"FAX2 ADDRESS TYPE FAX2", 0x80C2, 0},
    {"FAX2 EMAIL ADDRESS FAX2", 0x80C3, 0},
    {"FAX2 ORIGINAL DISPLAY NAME FAX2", 0x80C4, 0},
    {"FAX3 ADDRESS TYPE FAX3 ADDRESS", 0x80D2, 0},
    {"FAX3 EMAIL ADDRESS FAX3", 0x80D3, 0},
    {"FAX3 ORIGINAL DISPLAY NAME", 0x80D4, 0},
    {"FREE BUSY LOCATION", 0x80D8, 0},
    {"HOME ADDRESS COUNTRY CODE", 0x80DA, 0},
    {"WORK ADDRESS COUNTRY CODE", 0x80DB, 0},
    {"OTHER ADDRESS COUNTRY CODE", 0x80DC, 0},
    {"ADDRESS COUNTRY CODE", 0x80DD, 0},
};

constexpr std::uint32_t kCategoriesLid = 0x8013;

// Several identifiers are read twice, under two labels.
constexpr StoredField kStoredFields[] = {
    {"ACCOUNT", 0x3A00},
    {"CALLBACK TELEPHONE NUMBER", 0x3A02},
    {"GENERATION", 0x3A05},
    {"GIVEN NAME", 0x3A06},
    {"GOVERNMENT ID NUMBER", 0x3A07},
    {"BUSINESS TELEPHONE NUMBER", 0x3A08},
    {"OFFICE TELEPHONE NUMBER", 0x3A08},
    {"HOME TELEPHONE NUMBER", 0x3A09},
    {"INITIALS", 0x3A0A},
    {"KEYWORD", 0x3A0B},
    {"LANGUAGE", 0x3A0C},
    {"LOCATION", 0x3A0D},
    {"MHS COMMON NAME", 0x3A0F},
    {"ORGANIZATIONAL ID NUMBER", 0x3A10},
    {"SURNAME", 0x3A11},
    {"ORIGINAL DISPLAY NAME", 0x3A13},
    {"POSTAL ADDRESS", 0x3A15},
    {"COMPANY NAME", 0x3A16},
    {"TITLE", 0x3A17},
    {"DEPARTMENT NAME", 0x3A18},
    {"OFFICE LOCATION", 0x3A19},
    {"PRIMARY TELEPHONE NUMBER", 0x3A1A},
    {"BUSINESS2 TELEPHONE NUMBER", 0x3A1B},
    {"OFFICE2 TELEPHONE NUMBER", 0x3A1B},
    {"MOBILE TELEPHONE NUMBER", 0x3A1C},
    {"CELLULAR TELEPHONE NUMBER", 0x3A1C},
    {"RADIO TELEPHONE NUMBER", 0x3A1D},
    {"CAR TELEPHONE NUMBER", 0x3A1E},
    {"OTHER TELEPHONE NUMBER", 0x3A1F},
    {"TRANSMITABLE DISPLAY NAME", 0x3A20},
    {"PAGER TELEPHONE NUMBER", 0x3A21},
    {"BEEPER TELEPHONE NUMBER", 0x3A21},
    {"PRIMARY FAX NUMBER", 0x3A23},
    {"BUSINESS FAX NUMBER", 0x3A24},
    {"HOME FAX NUMBER", 0x3A25},
    {"COUNTRY", 0x3A26},
    {"BUSINESS ADDRESS COUNTRY", 0x3A26},
    {"LOCALITY", 0x3A27},
    {"BUSINESS ADDRESS CITY", 0x3A27},
    {"STATE OR PROVINCE", 0x3A28},
    {"BUSINESS ADDRESS  STATE OR PROVINCE", 0x3A28},
    {"STREET ADDRESS", 0x3A29},
    {"BUSINESS ADDRESS STREET", 0x3A29},
    {"POSTAL CODE", 0x3A2A},
    {"BUSINESS ADDRESS POSTAL CODE", 0x3A2A},
    {"POST OFFICE BOX", 0x3A2B},
    {"BUSINESS ADDRESS POST OFFICE BOX", 0x3A2B},
    {"TELEX NUMBER", 0x3A2C},
    {"ISDN NUMBER", 0x3A2D},
    {"ASSISTANT TELEPHONE NUMBER", 0x3A2E},
    {"HOME2 TELEPHONE NUMBER", 0x3A2F},
    {"ASSISTANT", 0x3A30},
    {"HOBBIES", 0x3A43},
    {"MIDDLE NAME", 0x3A44},
    {"DISPLAY NAME PREFIX", 0x3A45},
    {"PROFESSION", 0x3A46},
    {"PREFERRED BY NAME", 0x3A47},
    {"SPOUSE NAME", 0x3A48},
    {"COMPUTER NETWORK NAME", 0x3A49},
    {"CUSTOMER ID", 0x3A4A},
    {"TTYTDD PHONE NUMBER", 0x3A4B},
    {"FTP SITE", 0x3A4C},
    {"MANAGER NAME", 0x3A4E},
    {"NICKNAME", 0x3A4F},
    {"PERSONAL HOME PAGE", 0x3A50},
    {"BUSINESS HOME PAGE", 0x3A51},
    {"COMPANY MAIN PHONE NUMBER", 0x3A57},
    {"HOME ADDRESS CITY", 0x3A59},
    {"HOME ADDRESS COUNTRY", 0x3A5A},
    {"HOME ADDRESS POSTAL CODE", 0x3A5B},
    {"HOME ADDRESS STATE OR PROVINCE", 0x3A5C},
    {"HOME ADDRESS STREET", 0x3A5D},
    {"HOME ADDRESS POST OFFICE BOX", 0x3A5E},
    {"OTHER ADDRESS CITY", 0x3A5F},
    {"OTHER ADDRESS COUNTRY", 0x3A60},
    {"OTHER ADDRESS POSTAL CODE", 0x3A61},
    {"OTHER ADDRESS STATE OR PROVINCE", 0x3A62},
    {"OTHER ADDRESS STREET", 0x3A63},
    {"OTHER ADDRESS POST OFFICE BOX", 0x3A64},
};

constexpr StoredField kDateFields[] = {
    {"WEDDING_ANNIVERSARY", 0x3A41},
    {"BIRTHDAY", 0x3A42},
};

// Where a distribution list's members may be kept, tried in this order.
struct MemberSource {
    std::uint32_t id;
    bool named;  // a LID to be mapped, else an identifier as stored
};
constexpr MemberSource kMemberSources[] = {
    {0x8083, false},
    {0x8100, false},
    {0x8054, true},  // the one-off members of the list
    {0x803D, false},
    {0x8105, false},
};

// The subnode fallback reads at most this many bytes over all subnodes, so a
// damaged data tree cannot make it read or hold without end.
constexpr std::size_t kMaxMemberStreamBytes = 64u << 20;

// Thrown by BudgetSink when the budget is spent. It is no std::exception on
// purpose: the block readers skip a block that fails with one and go on with
// the next, where this must end the whole read at once.
struct MemberBudgetSpent {};

// Keeps the bytes of one subnode, charging them to a budget shared by all.
class BudgetSink final : public ByteSink {
public:
    explicit BudgetSink(std::size_t& budget) : budget_(budget) {}
    void Append(std::span<const std::uint8_t> bytes) override {
        const std::size_t taken = std::min(bytes.size(), budget_);
        bytes_.insert(bytes_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(taken));
        budget_ -= taken;
        if (taken < bytes.size()) throw MemberBudgetSpent{};
    }
    std::uint64_t Size() const override { return bytes_.size(); }
    std::vector<std::uint8_t>& Bytes() { return bytes_; }

private:
    std::size_t& budget_;
    std::vector<std::uint8_t> bytes_;
};

// This file's identifier for a LID its map holds. None when no entry has the
// LID (the map is lost or damaged): the file keeps some other named property
// under the LID taken as an identifier, and its value must not show under
// this field's label.
std::optional<std::uint16_t> MappedId(const SourceReader& source, std::uint32_t lid) {
    const std::uint32_t id = source.named_props.MapLid(lid);
    const std::optional<std::size_t> entry = source.named_props.FindFileId(id);
    if (!entry || source.named_props.Lid(*entry) != lid) return std::nullopt;
    return static_cast<std::uint16_t>(id);
}

// The text of the named property known by lid; empty when the map does not
// name it.
std::string NamedText(const SourceReader& source, const CPropertyBag& bag, std::uint32_t lid) {
    const std::optional<std::uint16_t> id = MappedId(source, lid);
    return id ? bag.GetString(*id) : std::string();
}

std::string JoinCategories(const std::vector<std::string>& values) {
    std::string joined;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i != 0) joined += ';';
        joined += values[i];
    }
    return joined;
}

// Reads every subnode of the item, in the order its subnode tree lists them,
// as a member stream; stops at the first subnode without data or when the
// byte budget is spent.
void GatherMembersFromSubnodes(const SourceReader& source, std::uint64_t bid_sub, DistributionListMembers& members) {
    // This is the fallback when the list's own properties name no member:
    // every subnode is tried as a member stream, so a damaged tree or stream
    // says nothing of the item; the members read are what the list shows.
    CSubnodeMap map;
    (void)ReadSubnodeTree(source.context, bid_sub, map);
    std::size_t budget = kMaxMemberStreamBytes;
    for (std::size_t i = 0; i < map.Size(); ++i) {
        BudgetSink data(budget);
        bool spent = false;
        try {
            std::uint64_t ignored_sub = 0;
            (void)ReadSubnodeData(source.context, map.nid[i], map, data, ignored_sub);
        } catch (const MemberBudgetSpent&) {
            spent = true;
        }
        if (data.Size() == 0) return;
        CPropertyNode node;
        node.size = static_cast<std::uint32_t>(data.Size());
        node.data = std::move(data.Bytes());
        // Value readers expect the bytes followed by two zero bytes.
        node.data.push_back(0);
        node.data.push_back(0);
        CPropertyBag::ReadMemberStream(node, members.names, members.address_types, members.addresses);
        if (spent) return;
    }
}

}  // namespace

std::string CategoriesText(const SourceReader& source, const CPropertyBag& bag) {
    std::vector<std::string> categories;
    bag.GetMultiStrings(MappedId(source, kCategoriesLid).value_or(kCategoriesLid), categories, true);
    return JoinCategories(categories);
}

bool IsDistributionListClass(const std::string& message_class) {
    const std::string upper = AsciiUppered(message_class);
    // A class holding the marker of a kind tested earlier is of that kind.
    static constexpr std::string_view kEarlierKinds[] = {
        "IPM.CONTACT", "IPM.TASK", "IPM.NOTE", "IPM.POST", "IPM.APPO",
        "IPM.SCHEDULE", "MEETING", "IPM.ACTIVITY", "IPM.STICK",
    };
    for (std::string_view marker : kEarlierKinds) {
        if (upper.find(marker) != std::string::npos) return false;
    }
    return upper.find("IPM.DIST") != std::string::npos;
}

DistributionListMembers GatherDistributionListMembers(const SourceReader& source, const CPropertyBag& bag,
                                                      std::uint64_t bid_sub) {
    DistributionListMembers members;
    for (const MemberSource& member : kMemberSources) {
        const std::optional<std::uint16_t> id =
            member.named ? MappedId(source, member.id) : static_cast<std::uint16_t>(member.id);
        if (id && bag.GetMemberList(*id, members.names, members.address_types, members.addresses)) return members;
    }
    GatherMembersFromSubnodes(source, bid_sub, members);
    return members;
}

std::string RenderContactText(const SourceReader& source, const CPropertyBag& bag, std::uint64_t bid_sub) {
    return RenderContactText(source, bag, bid_sub, FieldTextStyle::kSaving);
}

std::string RenderContactText(const SourceReader& source, const CPropertyBag& bag, std::uint64_t bid_sub,
                              FieldTextStyle style) {
    ItemFieldText text(style);
    for (const NamedField& field : kNamedFields) {
        std::string value = NamedText(source, bag, field.lid);
        if (value.empty() && field.fallback_lid != 0) value = NamedText(source, bag, field.fallback_lid);
        text.AddTextItem(value, field.label);
    }

    text.AddTextItem(CategoriesText(source, bag), kCategoriesLabel);

    for (const StoredField& field : kStoredFields) text.AddTextItem(bag.GetString(field.id), field.label);
    // Dates: local time for viewing, the stored FILETIME number for saving.
    for (const StoredField& field : kDateFields) {
        text.AddTextItem(bag.GetDateText(field.id, text.IsSaving()), field.label);
    }

    // Only a distribution list gets member lines; a contact never does.
    if (IsDistributionListClass(bag.GetString(kPropMessageClass))) {
        const DistributionListMembers members = GatherDistributionListMembers(source, bag, bid_sub);
        for (std::size_t i = 0; i < members.Size(); ++i) {
            // The value starts with a blank, so two blanks follow the label's colon.
            text.AddTextItem(" " + members.names[i] + " TYPE : " + members.address_types[i] +
                                 " EMAIL ID : " + members.addresses[i],
                             kMemberLabel);
        }
    }
    return std::move(text).Text();
}

}  // namespace pst

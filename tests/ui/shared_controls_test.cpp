// The shared controls with real windows: the title tip, the case-blind file
// filters and the file icons by extension.
#include <gtest/gtest.h>

#include "ui/browse_path_edit.h"
#include "app/folder_view.h"
#include "app/profile_settings.h"
#include "ui/shell_icons.h"
#include "ui/title_tip.h"
#include "gui/gui_harness.h"

namespace pst {
namespace {

using gui::Frame;

// A tip is shown only when the text is wider than the given cell or holds a ';'. The shown text
// gets a space at each end, and each ';' becomes a line break, so two entries make a tip at least
// 30 pixels high.
TEST(TitleTip, ShowsOnlyTextsThatDoNotFitOrHaveLineBreaks) {
    // The tip hangs from the folder tree of a real frame, so its size comes from a real window.
    wxWindow* parent = Frame().FolderView()->Tree();
    CTitleTipWnd tip(parent);
    EXPECT_FALSE(tip.ShowTip(wxRect(0, 0, 400, 18), "short", 0));
    EXPECT_FALSE(tip.IsShown());
    EXPECT_TRUE(tip.ShowTip(wxRect(0, 0, 40, 18), "a text far longer than its cell", 0));
    EXPECT_TRUE(tip.IsShown());
    EXPECT_EQ(tip.Text(), " a text far longer than its cell ");
    gui::SaveScreenshot("title-tip");
    tip.HideTip();
    EXPECT_FALSE(tip.IsShown());
    EXPECT_TRUE(tip.ShowTip(wxRect(0, 0, 400, 18), "Name: Ann;Phone: 123;", 0));
    EXPECT_EQ(tip.Text(), " Name: Ann\nPhone: 123\n ");
    EXPECT_GE(tip.GetSize().y, 30);
    tip.HideTip();
    EXPECT_FALSE(tip.ShowTip(wxRect(), "x;y", 0)) << "an empty title shows nothing";
}

// Each letter after the '|' becomes a bracket holding its lower and upper case. The description
// before the '|' stays as written, and the closing '||' is dropped.
TEST(BrowsePathEdit, FiltersMatchInAnyLetterCase) {
    EXPECT_EQ(CaseBlindWildcard("Pst File(*.PST)|*.PST||"), "Pst File(*.PST)|*.[pP][sS][tT]");
    EXPECT_EQ(CaseBlindWildcard("Snp File(*.zvlsnp)|*.ZVLSNP||"), "Snp File(*.zvlsnp)|*.[zZ][vV][lL][sS][nN][pP]");
}

// An icon comes from the extension alone, unknown extensions included. The list ends at the higher
// of the two indexes, so looking up ".MSG" again adds no image.
TEST(ShellIcons, AnyExtensionGetsAnIconWithoutAFile) {
    const int msg = ShellIcons::IconIndex("x.msg");
    const int unknown = ShellIcons::IconIndex("y.qqqzzz");
    EXPECT_GE(msg, 0);
    EXPECT_GE(unknown, 0);
    EXPECT_EQ(ShellIcons::IconIndex("other.MSG"), msg) << "one icon per extension, any case";
    EXPECT_EQ(ShellIcons::SmallList().GetImageCount(), std::max(msg, unknown) + 1);
    EXPECT_TRUE(ShellIcons::SmallList().GetBitmap(unknown).IsOk());
}

}  // namespace
}  // namespace pst

namespace pst {
namespace {

// Each Set writes the profile file at once, so a second store opened on the same file reads the
// values back.
TEST(Profile, ValuesAreWrittenAtOnceAndReadBackByANewStore) {
    const std::filesystem::path file = gui::App().Profile()->Path();
    gui::App().Profile()->SetString("Pelgrav Info 4", "Temp Path0", "/data/a.pst");
    gui::App().Profile()->SetInt("Settings", "ApplicationLook", 32839);
    FileSettingsStore reread(file);
    EXPECT_EQ(reread.GetString("Pelgrav Info 4", "Temp Path0", ""), "/data/a.pst");
    EXPECT_EQ(reread.GetInt("Settings", "ApplicationLook", 0), 32839);
    // Setting a value to the empty string removes it, so the new store falls back to the default.
    gui::App().Profile()->SetString("Pelgrav Info 4", "Temp Path0", "");
    FileSettingsStore after_delete(file);
    EXPECT_EQ(after_delete.GetString("Pelgrav Info 4", "Temp Path0", "gone"), "gone");
}

}  // namespace
}  // namespace pst

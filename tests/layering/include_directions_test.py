#!/usr/bin/env python3
"""The include check over a planted tree: each file of the table includes one
header; the check must flag exactly the files whose include points against
the layers, each once, with the reason the table names."""
import importlib.util
import pathlib
import sys
import tempfile

HERE = pathlib.Path(__file__).resolve().parent
spec = importlib.util.spec_from_file_location("include_directions", HERE / "include_directions.py")
include_directions = importlib.util.module_from_spec(spec)
spec.loader.exec_module(include_directions)

# (planted file, the header it includes, the reason it is flagged or None)
CASES = [
    # engine: ndb < ltp < items < recovery < session
    ("engine/ltp/down.cpp", '"engine/ndb/block.h"', None),
    ("engine/session/down.cpp", '"engine/recovery/scan.h"', None),
    ("engine/items/own.cpp", '"engine/items/other.h"', None),
    ("engine/ndb/up_one.h", '"engine/ltp/heap.h"', "engine/ndb/ may not depend on engine/ltp/"),
    ("engine/ndb/up_many.cpp", '"engine/recovery/lists.h"', "engine/ndb/ may not depend on engine/recovery/"),
    ("engine/items/up.h", '"engine/recovery/records.h"', "engine/items/ may not depend on engine/recovery/"),
    ("engine/recovery/up.cpp", '"engine/session/session.h"', "engine/recovery/ may not depend on engine/session/"),
    ("engine/loose.h", '"platform/bytes.h"', "lies in no ranked sub-folder of engine/"),
    ("engine/unranked/file.cpp", '"engine/ndb/block.h"', "lies in no ranked sub-folder of engine/"),
    ("engine/ndb/to_unranked.h", '"engine/extra/thing.h"', "outside the ranked sub-folders of engine/"),
    # export: engine_client, imap < opening < listing, pdf < saving < source
    ("export/listing/down.cpp", '"export/opening/reader.h"', None),
    ("export/saving/down.cpp", '"export/pdf/output.h"', None),
    ("export/opening/down.cpp", '"export/engine_client/job.h"', None),
    ("export/listing/engine.cpp", '"engine/session/session.h"', None),
    ("export/opening/up.cpp", '"export/listing/rows.h"', "export/opening/ may not depend on export/listing/"),
    ("export/pdf/sibling.cpp", '"export/listing/rows.h"', "are independent of each other"),
    ("export/imap/sibling.cpp", '"export/engine_client/job.h"', "are independent of each other"),
    ("export/opening/to_saving.cpp", '"export/saving/pipeline.h"', "export/opening/ may not depend on export/saving/"),
    ("export/source/down.cpp", '"export/saving/pipeline.h"', None),
    ("export/saving/to_source.cpp", '"export/source/recovery_source.h"', "export/saving/ may not depend on export/source/"),
    # tools: separate programs
    ("tools/pst_engine/other_tool.cpp", '"tools/print_helper/page.h"', "are independent of each other"),
    ("tools/pst_engine/export.cpp", '"export/saving/pipeline.h"', None),
    # between folders
    ("writer/down.cpp", '"engine/ltp/heap.h"', None),
    ("writer/up.cpp", '"export/opening/reader.h"', "writer/ may not depend on export/"),
    ("ui/writer.cpp", '"writer/pst_writer.h"', "ui/ reaches writer/ only through export/"),
    ("app/session.cpp", '"engine/session/session.h"', "the window reaches sessions only through export/"),
    ("dialogs/logic/recovery.h", '"engine/recovery/scan.h"', "the window reaches sessions only through export/"),
    ("dialogs/logic/header.cpp", '"engine/ndb/source_header.h"', "the window reaches sessions only through export/"),
    ("app/source.cpp", '"export/source/recovery_source.h"', None),
    ("dialogs/frame.cpp", '"app/main_frame.h"', "dialogs/ may not depend on app/"),
    ("app/logic/sibling.cpp", '"dialogs/logic/form.h"', None),
    ("engine/ltp/wx.cpp", "<wx/string.h>", "below the window"),
    ("engine/ltp/system.cpp", "<vector>", None),
    ("app/wx.cpp", "<wx/frame.h>", None),
    # a quoted wx header is a wx header
    ("export/listing/quoted_wx.cpp", '"wx/string.h"', "below the window"),
    ("app/quoted_wx.cpp", '"wx/string.h"', None),
    # a relative include is resolved against the including file's folder
    ("engine/ltp/relative_up.cpp", '"../session/pst_recovery.h"', "engine/ltp/ may not depend on engine/session/"),
    ("engine/session/relative_down.cpp", '"../ndb/block.h"', None),
    ("engine/ndb/relative_out.cpp", '"../../export/saving/save_pipeline.h"', "engine/ may not depend on export/"),
    ("export/opening/relative_here.cpp", '"./../saving/pipeline.h"', "export/opening/ may not depend on export/saving/"),
    ("app/logic/relative_down.cpp", '"../../export/saving/save_pipeline.h"', None),
    ("dialogs/relative_frame.cpp", '"../app/main_frame.h"', "dialogs/ may not depend on app/"),
    ("ui/relative_engine.cpp", '"../engine/session/session.h"', "the window reaches sessions only through export/"),
    ("app/relative_outside.cpp", '"../../outside.h"', None),
]

# The engine's types, as a planted header declares them: only those at
# namespace scope are the engine's names.
ENGINE_TYPES = """// planted
#include <cstdint>
namespace pst {
struct PlantedLocator {
    struct Entry { int nested; };
    enum class Kind { kOne };
    using Count = int;
};
class [[nodiscard]] PlantedResult;
enum class PlantedDamage : std::uint8_t { kNone = '{' };
enum PlantedPlain { kPlain };
union PlantedUnion { int i; };
using PlantedAlias = PlantedLocator;
template <typename Element, class Order = PlantedLocator> class PlantedSet {};
void Walk(struct stat* info, class Visitor& visitor);
inline int Body() { struct Local { int x; }; return 1'000; }
// struct InComment
const char* kText = "class InString {";
namespace inner {
struct PlantedInner {};
}  // namespace inner
}  // namespace pst
"""

# (planted file, its code, the fault it gets or None): the window names no
# engine type; the names of nested types, template parameters and the
# engine's words in comments and texts are the window's to use.
NAMING_CASES = [
    ("engine/items/planted_types.h", ENGINE_TYPES, None),
    ("export/source/handle.h", "pst::PlantedLocator locator_;", None),
    ("app/item.cpp", "void Open(const PlantedLocator& item);", "names the engine's PlantedLocator"),
    ("app/logic/result.h", "PlantedResult Find();", "PlantedResult"),
    ("dialogs/damage.cpp", "auto d = PlantedDamage::kNone;", "PlantedDamage"),
    ("dialogs/logic/plain.cpp", "int p = kPlain; PlantedPlain q;", "PlantedPlain"),
    ("ui/union.cpp", "PlantedUnion u;", "PlantedUnion"),
    ("app/alias.h", "PlantedAlias a; PlantedSet<int> s;", "PlantedAlias, PlantedSet"),
    ("dialogs/inner.cpp", "pst::inner::PlantedInner i;", "PlantedInner"),
    ("app/nested.cpp", "struct Entry { int x; }; enum class Kind { kA }; using Count = long; Local l;", None),
    ("app/template.cpp", "template <class Element, class Order> struct Pair { Element e; Order o; };", None),
    ("ui/words.cpp", "// a PlantedLocator in a comment\nconst char* t = \"PlantedResult\"; Visitor v; stat s;", None),
    ("dialogs/longer.cpp", "PlantedLocatorView view; int PlantedResultCount = 0;", None),
    ("app/text.cpp", "InComment a; InString b;", None),
]

# (planted file, its code, the fault it gets or None): a type name is defined
# once in its namespace across the program's files (two definitions of one
# name are two types the linker takes for one). The first definition met is
# the name's own; a forward declaration, a type of another namespace, one in
# an anonymous namespace or nested in a class defines no second one.
DEFINITION_CASES = [
    ("app/logic/planted_presets.h", "namespace pst {\nenum class PlantedTarget : int { kOne = 1, kTwo };\n}", None),
    ("export/saving/planted_target.h",
     "namespace pst {\nclass SaveRun;\nclass PlantedTarget {\npublic:\n    virtual ~PlantedTarget();\n};\n}",
     "defines pst::PlantedTarget, as app/logic/planted_presets.h does"),
    ("export/saving/planted_declares.h",
     "namespace pst {\nclass PlantedTarget;\nenum class PlantedOpaque : int;\nvoid Use(struct PlantedTarget* t);\n}", None),
    ("writer/planted_nested.h", "namespace pst {\nnamespace writer {\nstruct PlantedOnce { int x; };\n}\n}", None),
    ("writer/planted_writer.h", "namespace pst::writer {\nstruct PlantedTarget {};\nstruct PlantedOnce {};\n}",
     "defines pst::writer::PlantedOnce, as writer/planted_nested.h does"),
    ("engine/ndb/planted_one.cpp", "namespace pst {\nnamespace {\nstruct PlantedHelper {};\n}\n}", None),
    ("engine/ltp/planted_two.cpp", "namespace pst {\nnamespace {\nstruct PlantedHelper { int y; };\n}\n}", None),
    ("ui/planted_nested_types.h",
     "namespace pst {\nstruct PlantedOuterA { struct Entry {}; };\nstruct PlantedOuterB { struct Entry {}; };\n}", None),
    ("platform/planted_template.h",
     "namespace pst {\ntemplate <typename T> class PlantedBox final : public T {};\nusing PlantedCount = int;\n}", None),
    ("catalogue/planted_template.h", "namespace pst {\ntemplate <typename T>\nstruct PlantedBox { T t; };\n}",
     "defines pst::PlantedBox, as platform/planted_template.h does"),
    ("ui/planted_alias.h", "namespace pst {\nusing PlantedCount = long;\n}",
     "defines pst::PlantedCount, as platform/planted_template.h does"),
    ("tests/planted/planted_fixture_test.cpp",
     "namespace pst {\nclass PlantedTarget : public ::testing::Test {};\n}",
     "defines pst::PlantedTarget, as app/logic/planted_presets.h does"),
    ("tools/print_helper/planted_global.cpp", "struct PlantedGlobal {};\nint main() { return 0; }", None),
    ("tools/pst_engine/planted_global.cpp", "struct PlantedGlobal { int z; };",
     "defines ::PlantedGlobal, as tools/print_helper/planted_global.cpp does"),
]


def plant(root, cases, naming_cases, definition_cases=()):
    files = [(path, f"// planted\n#include {header}\n  #  include <cstdint>\n") for path, header, _ in cases]
    files += [(path, code + "\n") for path, code, _ in naming_cases]
    files += [(path, code + "\n") for path, code, _ in definition_cases]
    for path, text in files:
        file = root / path
        file.parent.mkdir(parents=True, exist_ok=True)
        file.write_text(text, encoding="utf-8")


def main():
    failures = []
    with tempfile.TemporaryDirectory() as temp:
        root = pathlib.Path(temp)
        plant(root, CASES, NAMING_CASES, DEFINITION_CASES)
        faults, _ = include_directions.check(root)
        by_file = {}
        for fault in faults:
            by_file.setdefault(fault.split(":", 1)[0], []).append(fault)
        cases = [(path, f"including {header}", reason) for path, header, reason in CASES]
        cases += [(path, "naming", reason) for path, _, reason in NAMING_CASES]
        cases += [(path, "defining", reason) for path, _, reason in DEFINITION_CASES]
        for path, what, reason in cases:
            got = by_file.pop(path, [])
            if reason is None and got:
                failures.append(f"{path} {what} was flagged: {got}")
            elif reason is not None and (len(got) != 1 or reason not in got[0]):
                failures.append(f"{path} {what}: expected one fault naming '{reason}', got {got}")
        for path, got in by_file.items():
            failures.append(f"a fault for a file not planted: {got}")

        # A listed exception silences its include; one no include uses any
        # more is reported, so that the list only shrinks.
        saved = include_directions.KNOWN_EXCEPTIONS
        include_directions.KNOWN_EXCEPTIONS = {("engine/ndb/up_one.h", "engine/ltp/heap.h"),
                                               ("engine/ndb/gone.h", "engine/ltp/heap.h")}
        try:
            faults, used = include_directions.check(root)
        finally:
            include_directions.KNOWN_EXCEPTIONS = saved
        if used != 1 or any(f.startswith("engine/ndb/up_one.h:") for f in faults):
            failures.append(f"a listed exception was not taken: used {used}")
        if not any(f.startswith("engine/ndb/gone.h no longer includes") for f in faults):
            failures.append("an exception no include uses was not reported")

    for failure in failures:
        print(failure)
    print(f"{len(CASES)} planted includes, {len(NAMING_CASES)} planted names, {len(DEFINITION_CASES)} planted "
          f"definitions, {len(failures)} failure(s)")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

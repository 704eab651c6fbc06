// The reference page of config.json, made from the tables the blocks read, so
// that the page cannot name a key the program does not read or miss one it does.
#include <string_view>
#include <type_traits>
#include <variant>

#include <fmt/format.h>

#include "border_modes.hpp"
#include "config.hpp"
#include "core/perfmode.hpp"

namespace config {

namespace {

// Builds the Markdown reference of the settings file as one string. reference() alternates the
// fixed prose held in these constants with a table and lists generated from KEYS, BOOL_KEYS, the
// built-in border modes, FLOAT_DEFAULTS, PERF_GROUPS and perfmode::SETTINGS. The generated parts
// follow those tables, whereas the prose is typed by hand and has to be changed along with the
// behaviour it describes. The newlines at the ends of the pieces supply the blank lines Markdown
// needs around headings, table and lists, so a piece cannot be trimmed or moved alone.
constexpr std::string_view kIntro =
    "# Settings: config.json\n\n"
    "Vorlix Rirur reads its settings from\n"
    "`~/Library/Application Support/Vorlix Rirur/config.json`, one JSON object,\n"
    "once at start: a change takes effect at the next start. The program never\n"
    "writes the file. Every key may be left out and then has its default; keys\n"
    "the program does not know are ignored, and a key's name is matched exactly\n"
    "(`Gaps_In` is not `gaps_in`, so it is ignored). A value of the wrong type or\n"
    "out of range is not taken: the log says so in a WARNING line and the default\n"
    "stands. Each setting's line in the log at start shows the value in force and\n"
    "where it came from (see \"Reading the start-up lines\" below).\n\n"
    "## What the program takes as JSON\n\n"
    "- Plain JSON only: no comments, no comma after the last member, and no\n"
    "  byte-order mark before the first brace (save the file as UTF-8 without one):\n"
    "  a file with any of them is not valid JSON, and its lines name the first,\n"
    "  with its line and column: \"comments are not allowed in JSON\", \"trailing\n"
    "  comma\", \"a byte-order mark (EF BB BF) where the value begins\".\n"
    "- A file that is not valid JSON gives every setting its default, and each\n"
    "  setting says so in its own line: most as \"WARNING: config.json is not valid\n"
    "  JSON (what the parser found, at line L column C); \" followed by their default\n"
    "  line; the three millisecond keys with \"(default; config.json is not valid\n"
    "  JSON)\", performance_mode with \"(config.json is not valid JSON)\", and\n"
    "  border_modes with its plain default line.\n"
    "- A file whose top level is not an object (a list, a number) gives every\n"
    "  setting its default; one WARNING, on the layout's line, says so.\n"
    "- null counts as a key left out, silently, for every key but two:\n"
    "  `border_modes` and `performance` warn on null (\"is not a list\", \"is not an\n"
    "  object\") and take their defaults.\n"
    "- `min_tile` with one side out of range takes the default for both sides,\n"
    "  with one WARNING (for \"w\" when both are wrong).\n"
    "- Words such as \"master\", \"hjkl\", \"bring_here\" or \"option\" may have spaces\n"
    "  around them and any letter case; bundle ids are trimmed and lower-cased.\n"
    "  The words of `border_modes` are exact (below).\n\n";

// Opens with a newline because the last table row ends with just one: together they make the blank
// line that closes the Markdown table before this heading. The layout names and the order in which
// alt-r steps are plain text here, so a layout added or renamed in the program needs the same
// change by hand.
constexpr std::string_view kLayouts =
    "\n## The layouts of `layout` and alt-r\n\n"
    "Tiles are inset by `gaps_out` from a display's usable area and lie 2 ×\n"
    "`gaps_in` apart. How a new window finds its tile:\n\n"
    "- \"dwindle\" (the toasts say \"dwindle right\"): it halves the focused tile, or\n"
    "  the one under the pointer, side by side when the tile is wider than it is\n"
    "  tall and stacked otherwise, and takes the pointer's half, or with\n"
    "  `force_split` 2 the right or bottom half.\n"
    "- \"dwindle_left\": the same, the new window always on the left or on top.\n"
    "- \"spiral\": it halves the newest window's tile, turning with each window:\n"
    "  right, below, left, above.\n"
    "- \"focused\": it halves the focused tile as dwindle does, to the right or\n"
    "  below, whatever the pointer.\n"
    "- \"master\": one window, the first (or the focused one when alt-r comes to\n"
    "  master), takes 55 % of the width on the left; the others share the rest,\n"
    "  stacked in equal parts.\n\n"
    "A window's minimum size may move a split off the middle, or send the window\n"
    "to another tile, to the overflow row below the tiles or to another workspace.\n"
    "That minimum is what the application's windows were seen to need on that\n"
    "display (kept in min-sizes.json), and never less than what the window itself\n"
    "states: a window of the application seen smaller lowers the first, not the\n"
    "second.\n"
    "alt-r steps a workspace through dwindle, dwindle_left and master; from spiral\n"
    "or focused it goes to dwindle.\n";

// Appended as it is, never used as a format string, so the braces of the JSON samples stand
// single; fmt::format would read them as replacement fields. The two samples part at one step:
// "Dell" is held by both display names, so Dell B stops at an entry already taken, whereas "Dell
// A" is not held by "Dell B U2720", whose first match is then "U2720". Byte order compares
// character codes: "2" is 0x32, "U" is 0x55 and "d" is 0x64.
constexpr std::string_view kScreens =
    "\n## `screen_workspaces`: workspaces of one display\n\n"
    "Without it no workspace is bound: at start the displays show workspaces 1,\n"
    "2, 3 … from left to right, and alt-1 … 9 shows a workspace on the display it\n"
    "was last on, or else on the focused one (one that a display shows already\n"
    "only takes the focus there). With it:\n\n"
    "    \"screen_workspaces\": {\"DELL\": [4, 5, 6], \"Built-in\": 1}\n\n"
    "- An entry's name matches a display whose name holds it anywhere, letter\n"
    "  case ignored: \"dell\" matches \"DELL U2720Q\". A name that two displays hold\n"
    "  goes to the leftmost of them, and the log warns.\n"
    "- A display takes the first entry, in byte order (below), whose name it holds,\n"
    "  and owns nothing when that entry went to a display further left, even if a\n"
    "  later entry names it too. With displays \"Dell A\" and \"Dell B U2720\",\n"
    "  `{\"Dell\": [4], \"U2720\": 3}` gives Dell A workspace 4 and Dell B nothing:\n"
    "  \"Dell\" comes first and went to Dell A, so workspace 3 is an unlisted one and\n"
    "  Dell B shows workspace 2 at start, not 3. `{\"Dell A\": [4], \"U2720\": 3}`\n"
    "  gives Dell B workspace 3. The start-up's line gives the entries as they are\n"
    "  listed (\"screen_workspaces: Dell lists 4; U2720 lists 3\"); the lines after it\n"
    "  say what each display shows (\"screen_workspaces: Dell A shows workspace 4\n"
    "  (config)\").\n"
    "- A bare number is a list of one: `\"Built-in\": 1` is `\"Built-in\": [1]`.\n"
    "- A listed workspace is shown only on its display, which shows the first of\n"
    "  its list at start and whenever it is plugged in. The workspaces no entry\n"
    "  lists are shown on the displays without an entry (where every display has\n"
    "  one, on the display they were last on).\n"
    "- A workspace listed under two names stays with the name that comes first in\n"
    "  byte order: digits, then capitals, then small letters, so \"U2720\" keeps it\n"
    "  before \"dell\". The log warns.\n"
    "- A name that no connected display holds binds nothing until such a display\n"
    "  is plugged in; its workspaces are shown as unlisted ones.\n"
    "- Names are trimmed. An empty name, or a workspace that is not a whole\n"
    "  number from 1 to 9 (2.0, \"2\" and 10 are not), is ignored with a WARNING.\n";

// The sample toast puts Sunset fourth of ten, and the last sentence announces ten modes, but the
// list that reference() appends right below comes from default_modes(). Adding, removing or
// reordering a built-in mode therefore means correcting the numbers here and in kBorderRules. The
// two closing newlines let Markdown start the numbered list.
constexpr std::string_view kBorders =
    "\n## `border_modes`: the looks of the focus border\n\n"
    "alt-b steps to the next mode of the list and shows its name and place in a\n"
    "toast, such as \"Sunset  (4/10)\". The mode chosen is kept by name in\n"
    "border-mode.json beside config.json for the next start; a name the list no\n"
    "longer holds starts at the first mode. Without `border_modes` the list is\n"
    "the ten built-in modes:\n\n";

// The leading newline ends the numbered list of built-in modes, so that this text is not taken as
// part of its last item. In the sample colour 0xff3399ff the opacity is ff, red 33, green 99 and
// blue ff; under glow the first pair is ignored, so glow(0x003399ff) would look the same as
// glow(0xff3399ff).
constexpr std::string_view kBorderRules =
    "\nA mode of your own:\n\n"
    "    \"border_modes\": [\n"
    "      {\"name\": \"Blue\", \"kind\": \"static\", \"color\": \"glow(0xff3399ff)\"},\n"
    "      {\"name\": \"Rainbow\", \"kind\": \"rainbow\"},\n"
    "      {\"name\": \"Off\", \"kind\": \"off\"}\n"
    "    ]\n\n"
    "- \"name\": a text of 1 to 40 characters once the spaces around it are\n"
    "  dropped; two modes may share a name.\n"
    "- \"kind\": exactly \"static\", \"rainbow\" or \"off\", in small letters (\"Rainbow\" is\n"
    "  no kind). The old kind \"script\" is taken as \"rainbow\", with a note in the log.\n"
    "- \"color\", for \"static\" only, one of:\n"
    "  - \"0xAARRGGBB\": a plain colour, AA its opacity (ff opaque, 00 invisible);\n"
    "  - \"glow(0xAARRGGBB)\": the colour at 95 % opacity (AA is ignored);\n"
    "  - \"gradient(C1=0xAARRGGBB,C2=0xAARRGGBB)\": the first colour at corner C1,\n"
    "    the second at corner C2, each of top_left, top_right, bottom_left and\n"
    "    bottom_right.\n\n"
    "  A colour is \"0x\" with a small x and exactly eight hexadecimal digits, in\n"
    "  either case; \"glow\", \"gradient\" and the corners are in small letters, and\n"
    "  no space may stand anywhere in the text.\n"
    "- A mode that breaks a rule is skipped with \"WARNING: config.json\n"
    "  border_modes[i] skipped (…)\", i counted from 0. A list that gives no mode\n"
    "  (an empty one included), or a value that is not a list (null included),\n"
    "  gives the ten built-in modes with a WARNING.\n";

// The quoted remarks stand for what the log prints, so that a user can find a line by its wording;
// a remark reworded where it is logged has to be reworded here. kIntro points forward to this
// heading by its exact text, and "see above" points back to kIntro, so the section must stay below
// it. The first tag explained also ends the reason border::text() gives for Hide::NoRoom.
constexpr std::string_view kStartUpLines =
    "\n## Reading the start-up lines\n\n"
    "Each setting's line in the log at start says where its value came from:\n\n"
    "- \"(from config.json)\", or \"(config.json)\" for the millisecond keys: the\n"
    "  file's value is in force.\n"
    "- \"(default)\", or \"(default: …)\" with what the default does: the file does\n"
    "  not set the key.\n"
    "- \"(default; no config.json)\": there is no config.json.\n"
    "- \"(default; config.json refused: …)\" or \"(default; config.json could not be\n"
    "  read: …)\": a config.json is there but was not read, for the reason given\n"
    "  (larger than 1 MiB, not a regular file, another user's, or what the system\n"
    "  said); the layout's WARNING names the file.\n"
    "- \"(default; config.json is not valid JSON)\": see above.\n"
    "- \"(default, TBC)\": the millisecond keys' remark when the file was read but\n"
    "  does not set the key (or its top level is not an object): the default is in\n"
    "  force, and TBC (to be confirmed) marks a default that a later build may tune.\n"
    "- A WARNING line names the key, the value it refused, what it wanted and the\n"
    "  default it took instead.\n\n"
    "A tag in parentheses names the rule a line applies, for a report about it:\n\n"
    "- \"(I-28)\": the focus ring never reaches a neighbouring window. It is 3 pt\n"
    "  wide, narrower when gaps_in is less than 3 pt, and not drawn at all when\n"
    "  gaps_in is 0.\n"
    "- \"(B-014)\": on macOS 15 and 26 the focus border's corners follow each\n"
    "  window's own corner radius, known from its style. On other versions they\n"
    "  are 16 pt, with a toast at the first start on that version, unless\n"
    "  border_radius or border_radius_apps says otherwise.\n"
    "- \"(radius-os.json)\": the file beside config.json that remembers the macOS\n"
    "  build of the last start. On a new build the log gets one line for the\n"
    "  corner radius of each window focused in that run.\n";

// Gives the part of a built-in mode's line that follows its name. A static mode shows its colour
// text in backticks and quotes, ready to be copied into config.json: the colour glow(0xff3399ff)
// gives "static", `"glow(0xff3399ff)"`. The other kinds have no colour to show and get a fixed
// phrase.
std::string look(const border_modes::Mode& m) {
    // The return type is spelled out because std::visit needs the same one for every alternative:
    // deduced, the static branch would give a std::string and the others a const char*, which does
    // not compile.
    return std::visit(
        [](const auto& k) -> std::string {
            using K = std::decay_t<decltype(k)>;
            // The test has to be `if constexpr`: the branch not taken is discarded, so k.color
            // need not exist in the other kinds. The final else takes whatever is neither Static
            // nor Rainbow, so a further kind added to the variant would compile and be described
            // as "off" until it gets a branch.
            if constexpr (std::is_same_v<K, border_modes::Static>)
                return fmt::format("\"static\", `\"{}\"`", k.color);
            else if constexpr (std::is_same_v<K, border_modes::Rainbow>)
                return "\"rainbow\": every colour, turning";
            else
                return "\"off\": no border";
        },
        m.kind.v);
}

}  // namespace

// Appends the pieces from top to bottom and returns the text; writing it anywhere is left to the
// caller. The order matters where a piece leans on its neighbour: kBorders must come directly
// before the loop over the modes, and kBorderRules directly after it.
std::string reference() {
    std::string out(kIntro);
    out += "## The keys\n\n";
    out += "| Key | Type | Default | Allowed | What it does |\n";
    out += "|---|---|---|---|---|\n";
    // One row a key, in the order of KEYS. The five values must keep the order of the five header
    // columns. They go in unescaped, so a vertical bar inside one of them would begin another
    // Markdown cell and shift those after it.
    for (const KeyRow& k : KEYS) {
        std::string_view effect = k.effect;
        // A key may leave its effect empty in KEYS and have it in BOOL_KEYS instead, where the
        // entry of the same name supplies on_text. The loop does not stop at a match, so the last
        // of several entries with one name would win; without a match the cell stays empty. Since
        // `effect` is a view, the text it points to has to live until the row is formatted.
        if (effect.empty())
            for (const BoolKey& b : BOOL_KEYS)
                if (b.key.name == k.key) effect = b.on_text;
        out += fmt::format("| `{}` | {} | {} | {} | {} |\n", k.key, k.type, k.fallback, k.range, effect);
    }
    out += kLayouts;
    out += kScreens;
    out += kBorders;
    // Incremented before it is printed, so the list counts from 1 as the toast does, while the
    // warnings about border_modes[i] count from 0: the mode printed as 4 would be border_modes[3]
    // in a file with the same list.
    int n = 0;
    for (const border_modes::Mode& m : border_modes::default_modes())
        out += fmt::format("{}. {}: {}\n", ++n, m.name, look(m));
    out += kBorderRules;
    out += "\n## Applications that float without a rule of yours\n\n";
    out += "Their windows float at their own frame; `tile_apps` takes one out of this list.\n\n";
    for (const FloatDefault& d : FLOAT_DEFAULTS) out += fmt::format("- `{}` ({})\n", d.bundle, d.name);
    out += "\n## Groups of `performance`\n\n";
    out += "Each is on unless set to false; `performance_mode` must be true for any of\n"
           "them to apply. Each changes these macOS settings (domain, key) while the\n"
           "program runs, and puts back what they were when it quits:\n\n";
    // PERF_GROUPS decides which groups appear and in what order. A setting whose group is not in
    // it shows up nowhere on the page, and a group without settings still gets its line, with
    // nothing after the colon.
    for (std::string_view g : PERF_GROUPS) {
        std::string keys;
        // The whole table is scanned for each group, so the settings of a group need not stand
        // together. keys.empty() is evaluated before the append, so just the first setting goes
        // without a separator: domain A with key x, then domain B with key y, gives "A x, B y".
        for (const perfmode::Setting& s : perfmode::SETTINGS)
            if (s.group == g) keys += fmt::format("{}{} {}", keys.empty() ? "" : ", ", s.domain, s.key);
        out += fmt::format("- `{}`: {}\n", g, keys);
    }
    out += kStartUpLines;
    out += "\n<!-- Made from the program's own table of keys (config::KEYS): regenerate with\n"
           "     build/plain/tiler/config-reference > docs/config.md -->\n";
    return out;
}

}  // namespace config

// export_xlsx through the command table (and tolva-cli), every workbook read back with openpyxl.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "cli/main_loop.h"
#include "core/commands.h"
#include "core/commands/native_commands.h"
#include "core/upload/engine.h"
#include "core/xlsx/excel_limits.h"
#include "core/xlsx/export_xlsx.h"
#include "run_cli.h"
#include "temp_dir.h"

namespace tolva {
namespace {

using testing_support::read_bytes;
using testing_support::run_shell;
using testing_support::shell_quote;
using testing_support::TempDir;

// Expected error texts, compared whole with what the export reports, so a change of even one
// character in the wording makes these tests fail. The command-line test adds the line end itself,
// so neither text may carry one.
const char* const kRowLimit = "Row or column exceeds Excel's allowed limits (1,048,576 x 16,384).";
const char* const kStringLimit = "String exceeds Excel's limit of 32,767 characters.";

// One cell as a reader sees it: text plus which of the four styles it carries.
struct CellView {
  std::string text;
  std::string style;  // caption, highlight, result_caption, plain, or what is wrong with it
  bool operator==(const CellView&) const = default;
};
using Grid = std::map<std::pair<int, int>, CellView>;  // (row, column) counted from 0

// GoogleTest prints a cell through this when a grid comparison fails. The text is cut to 60 bytes,
// so very long texts stay readable, but two cells that differ only after that point print alike
// and a multi-byte character may be cut in half.
std::ostream& operator<<(std::ostream& out, const CellView& cell) {
  return out << "{\"" << cell.text.substr(0, 60) << "\", " << cell.style << "}";
}

// The order of the checks decides which name a cell gets: a side that is not thin wins over
// everything else, then a link, then the fill together with the bold flag. An unexpected look
// comes back as a description that no expected grid holds, so the comparison fails and the message
// says what was wrong.
std::string style_of(const Json& cell) {
  for (const auto& side : cell["borders"]) {
    if (side != "thin") return "not bordered";
  }
  // Results are often web addresses, and the grids expect them as plain text. Giving a link its
  // own name makes an address cell that became a hyperlink fail to match "plain".
  if (cell["link"].get<bool>()) return "hyperlink";
  bool bold = cell["bold"].get<bool>();
  const Json& fill = cell["fill"];
  if (fill.is_null()) return bold ? "result_caption" : "plain";
  if (fill != "solid FFFFFF00") return "fill " + fill.dump();
  return bold ? "caption" : "highlight";
}

struct Workbook {
  std::vector<std::string> sheets;
  bool rtl = false;
  std::map<int, double> widths;  // only columns given a width
  Grid cells;
  std::set<std::string> texts;  // the shared strings as a spreadsheet program shows them
};

// Runs the Python reader as a child process and turns the JSON it prints into a Workbook. The
// checks are EXPECT because ASSERT needs a function that returns nothing, so after a failed run
// the code still goes on to parse the output.
Workbook read_workbook(const std::string& path) {
  auto run =
      run_shell("/usr/bin/python3 " + shell_quote(TOLVA_XLSX_READER) + " " + shell_quote(path));
  EXPECT_EQ(run.status, 0) << run.out;
  Json doc = Json::parse(run.out);
  // Every workbook any test writes: each of its XML parts well-formed.
  EXPECT_EQ(doc["malformed"], Json::array()) << path;
  Workbook book;
  book.sheets = doc["sheets"].get<std::vector<std::string>>();
  book.rtl = doc["rtl"].get<bool>();
  // JSON object keys are strings, so the column number is converted back to an integer. Columns
  // count from 0, as in the cell grid.
  for (const auto& [column, width] : doc["widths"].items()) {
    book.widths[std::stoi(column)] = width.get<double>();
  }
  for (const auto& cell : doc["cells"]) {
    book.cells[{cell["row"].get<int>(), cell["col"].get<int>()}] =
        CellView{cell["value"].get<std::string>(), style_of(cell)};
  }
  for (const auto& text : doc["texts"]) book.texts.insert(text.get<std::string>());
  return book;
}

Json items_json(const std::vector<std::pair<std::string, std::string>>& items) {
  // Starting from an explicit array matters for an empty list: a default-made Json that nothing is
  // appended to would be null, not [].
  Json out = Json::array();
  for (const auto& [name, url] : items) out.push_back({{"fileName", name}, {"url", url}});
  return out;
}

// Numbering starts at 1, so item 10 is img10.png. The names all end in a dot and three letters,
// which horizontal_grid relies on when it derives their stems.
std::vector<std::pair<std::string, std::string>> numbered_items(int count) {
  std::vector<std::pair<std::string, std::string>> out;
  for (int i = 1; i <= count; ++i) {
    out.emplace_back("img" + std::to_string(i) + ".png",
                     "https://img.example/i/" + std::to_string(i) + ".png");
  }
  return out;
}

// The defaults are the captions expected when a call has no labels or null labels. Tests also fill
// this by position, so the order of the fields matters. The prefix ends in a space because the
// number is appended directly: "Image " and 1 give "Image 1".
struct Captions {
  std::string file_name = "Original Filename";
  std::string file_stem = "Filename (No Ext)";
  std::string result = "Link / Embed Code";
  std::string image_prefix = "Image ";
};

// Builds the expected sheet with captions in row 0 and item k in row k + 1. The stems are passed
// in by hand, not computed, so the expectation does not repeat the rule under test. There must be
// at least as many stems as items, since they are indexed without a check.
Grid vertical_grid(const std::vector<std::pair<std::string, std::string>>& items,
                   const std::vector<std::string>& stems, const Captions& captions = {}) {
  Grid grid;
  grid[{0, 0}] = {captions.file_name, "caption"};
  grid[{0, 1}] = {captions.file_stem, "caption"};
  grid[{0, 2}] = {captions.result, "caption"};
  for (std::size_t k = 0; k < items.size(); ++k) {
    int row = static_cast<int>(k) + 1;
    grid[{row, 0}] = {items[k].first, "plain"};
    grid[{row, 1}] = {stems[k], "plain"};
    grid[{row, 2}] = {items[k].second, "plain"};
  }
  return grid;
}

// Items named imgN.png (stem imgN), laid out in blocks of the given sizes.
Grid horizontal_grid(const std::vector<std::pair<std::string, std::string>>& items,
                     const std::vector<int>& block_sizes, const Captions& captions = {}) {
  Grid grid;
  // Counts through all items without restarting, while j below restarts at 1 in each block. With
  // blocks of 9, 9 and 2, item 10 is therefore "Image 1" of the second block.
  std::size_t next = 0;
  int base = 0;
  for (int size : block_sizes) {
    // The corner above the captions has no text but does carry the plain style, so it must exist
    // as a cell. Positions that are not set here must be missing from the workbook altogether,
    // because the maps are compared whole.
    grid[{base, 0}] = {"", "plain"};
    grid[{base + 1, 0}] = {captions.file_name, "caption"};
    grid[{base + 2, 0}] = {captions.file_stem, "caption"};
    grid[{base + 3, 0}] = {captions.result, "result_caption"};
    for (int j = 1; j <= size; ++j, ++next) {
      // Block sizes that add up to more than the items make at() throw; sizes that add up to less
      // are caught by the check after the loop.
      const auto& [name, url] = items.at(next);
      grid[{base, j}] = {captions.image_prefix + std::to_string(j), "caption"};
      grid[{base + 1, j}] = {name, "highlight"};
      // Drops the last four characters, which is the stem only for names with a three-letter
      // extension: "img10.png" becomes "img10".
      grid[{base + 2, j}] = {name.substr(0, name.size() - 4), "highlight"};
      grid[{base + 3, j}] = {url, "plain"};
    }
    // Four rows of content and one empty row between blocks, so blocks start at rows 0, 5, 10 and
    // so on.
    base += 5;
  }
  EXPECT_EQ(next, items.size()) << "block sizes do not cover the items";
  return grid;
}

// Names of the direct entries only, without descending into folders. Hidden files are included, so
// a leftover scratch file shows up whatever its name.
std::set<std::string> listing(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    names.insert(entry.path().filename().string());
  return names;
}

class ExportXlsx : public testing::Test {
 protected:
  ExportXlsx() { install_native_commands(table_, services_); }

  // Makes the asynchronous command look like a plain function call. The callback stores the answer
  // in a local variable by reference, so this function must not return before the answer has
  // arrived; the wait below sees to that. The optional tells "no answer yet" apart from an answer
  // that is an error.
  Result<Json> call(Json args) {
    std::optional<Result<Json>> out;
    EXPECT_TRUE(table_.dispatch("export_xlsx", std::move(args),
                                [&](Result<Json> r) { out.emplace(std::move(r)); }));
    main_.run_until([&] { return out.has_value(); });  // answered on the main thread
    return std::move(*out);
  }

  // Exports and reads the workbook back; fails the test if the export fails.
  Workbook export_and_read(Json args) {
    std::string path = dir_ / "out.xlsx";
    // The path is filled in here, so callers leave it out of their arguments. A test may export
    // several times, as each export replaces the same file.
    args["path"] = path;
    auto result = call(std::move(args));
    EXPECT_TRUE(result) << result.error();
    if (result) {
      EXPECT_TRUE(result->is_null());
    }
    // Holds only while the test puts nothing else into dir_, since the whole listing is compared.
    EXPECT_EQ(listing(dir_.str()), std::set<std::string>{"out.xlsx"}) << "scratch files left";
    return read_workbook(path);
  }

  // The order of these members matters. runtime_ posts into main_, engine_ needs runtime_,
  // services_ needs both, and the fixture's constructor registers the commands in table_ once all
  // of them exist. They are destroyed in reverse, so each one outlives those built on it.
  cli::MainLoop main_;  // the test's thread stands in for the main thread
  Runtime runtime_{[this](Task t) { main_.post(std::move(t)); }};
  UploadEngine engine_{runtime_};
  Services services_{runtime_, engine_, std::nullopt};
  CommandTable table_{runtime_};
  TempDir dir_;
};

TEST_F(ExportXlsx, VerticalLayoutWithDefaultCaptionsStemsAndRightToLeft) {
  // The results include a bare address, BBCode, HTML and Markdown. All of them must arrive
  // unchanged as plain text cells.
  std::vector<std::pair<std::string, std::string>> items = {
      {"photo.jpg", "https://img.example/i/a.jpg"},
      {"archive.tar.gz", "[img]https://img.example/i/b.png[/img]"},
      {".hidden", "<a href=\"https://img.example/c\"><img src=\"x\"></a>"},
      {"README", "![README](https://img.example/d.png)"},
      {"name.", "https://img.example/e"},
      {"..", "u"},
      {"截图 📷.png", "https://img.example/中文"},
      {"dir/sub.png", "https://img.example/f"},
  };
  // Only the part after the last dot goes, so "archive.tar.gz" keeps "archive.tar" and "name."
  // loses just its dot. A leading dot does not start an extension, and ".." stays whole. For
  // "dir/sub.png" the folder is dropped from the stem, while the file name column keeps the full
  // text.
  std::vector<std::string> stems = {"photo", "archive.tar", ".hidden", "README",
                                    "name",  "..",          "截图 📷",  "sub"};
  auto book = export_and_read({{"mode", "vertical"},
                               {"perRow", 1u},
                               {"items", items_json(items)},
                               {"isRtl", true}});  // no labels key: the default captions
  EXPECT_EQ(book.sheets, std::vector<std::string>{"Sheet1"});
  EXPECT_TRUE(book.rtl);
  EXPECT_EQ(book.cells, vertical_grid(items, stems));
}

TEST_F(ExportXlsx, HorizontalExampleTwentyItemsNinePerRow) {
  // Labels are null here and absent in the vertical test; both must lead to the default captions.
  auto items = numbered_items(20);
  auto book = export_and_read({{"mode", "horizontal"},
                               {"perRow", 9u},
                               {"items", items_json(items)},
                               {"labels", nullptr},
                               {"isRtl", false}});
  EXPECT_EQ(book.sheets, std::vector<std::string>{"Sheet1"});
  EXPECT_FALSE(book.rtl);
  EXPECT_EQ(book.cells, horizontal_grid(items, {9, 9, 2}));
  // Spelled out: header rows 0, 5 and 10, numbering restarting, the third block two wide.
  EXPECT_EQ(book.cells.at({5, 1}).text, "Image 1");
  EXPECT_EQ(book.cells.at({5, 9}).text, "Image 9");
  EXPECT_EQ(book.cells.at({6, 1}).text, "img10.png");
  EXPECT_EQ(book.cells.at({10, 2}).text, "Image 2");
  // Row 13 is the result row of the third block (10 + 3), and its second image is item 9 + 9 + 2 =
  // 20.
  EXPECT_EQ(book.cells.at({13, 2}).text, "https://img.example/i/20.png");
  EXPECT_FALSE(book.cells.contains({10, 3}));
  // Row 4 is the gap between the first two blocks and must hold no cells, not even styled blanks.
  EXPECT_FALSE(book.cells.contains({4, 0}));
}

TEST_F(ExportXlsx, HorizontalBlockSizes) {
  struct Case {
    // Unsigned 64-bit, so that the largest such number can be passed as the last case. It must be
    // capped at twenty like 25 is, not wrap round to a small or negative count: 21 items give
    // blocks of 20 and 1.
    std::uint64_t per_row;
    int items;
    std::vector<int> blocks;
  };
  for (const Case& c : std::vector<Case>{
           {0, 3, {1, 1, 1}},  // 0 gives one image per block
           {25, 22, {20, 2}},  // never more than twenty
           {9, 9, {9}},        // exactly one block, rows 0 to 3
           {1, 2, {1, 1}},
           {18446744073709551615u, 21, {20, 1}},
       }) {
    SCOPED_TRACE("perRow " + std::to_string(c.per_row));
    auto items = numbered_items(c.items);
    auto book = export_and_read({{"mode", "horizontal"},
                                 {"perRow", c.per_row},
                                 {"items", items_json(items)},
                                 {"isRtl", false}});
    EXPECT_EQ(book.cells, horizontal_grid(items, c.blocks));
  }
}

TEST_F(ExportXlsx, OnlyExactlyHorizontalSelectsTheHorizontalLayout) {
  auto items = numbered_items(2);
  std::vector<std::string> stems = {"img1", "img2"};
  // The comparison is exact, so a different case or a trailing space selects the vertical layout.
  // Unknown modes are not errors, and perRow has no effect on the vertical result.
  for (std::string mode : {"Horizontal", "HORIZONTAL", "horizontal ", "", "vertical", "grid"}) {
    SCOPED_TRACE("mode \"" + mode + "\"");
    auto book = export_and_read(
        {{"mode", mode}, {"perRow", 5u}, {"items", items_json(items)}, {"isRtl", false}});
    EXPECT_EQ(book.cells, vertical_grid(items, stems));
  }
}

TEST_F(ExportXlsx, EmptyItems) {
  auto vertical = export_and_read(
      {{"mode", "vertical"}, {"perRow", 1u}, {"items", Json::array()}, {"isRtl", false}});
  // With no items the vertical layout still writes its caption row and sets the widths of its
  // three columns.
  EXPECT_EQ(vertical.cells, vertical_grid({}, {}));
  EXPECT_EQ(vertical.widths.size(), 3u);

  auto horizontal = export_and_read(
      {{"mode", "horizontal"}, {"perRow", 20u}, {"items", Json::array()}, {"isRtl", true}});
  EXPECT_EQ(horizontal.sheets, std::vector<std::string>{"Sheet1"});
  // Without items there is no block, and so not even the caption column. The workbook must still
  // be readable, with its one sheet and the reading direction that was asked for.
  EXPECT_TRUE(horizontal.cells.empty());
  EXPECT_TRUE(horizontal.widths.empty());
  EXPECT_TRUE(horizontal.rtl);
}

TEST_F(ExportXlsx, GivenCaptionsIncludingEmptyOnes) {
  // An empty caption counts as given and must not be replaced by the default. The same values go
  // into the request and into the expected grids.
  Captions captions{"Nom d'origine", "", "Lien", ""};
  Json labels = {{"fileName", captions.file_name},
                 {"fileStem", captions.file_stem},
                 {"result", captions.result},
                 {"imagePrefix", captions.image_prefix}};
  auto items = numbered_items(3);
  auto horizontal = export_and_read({{"mode", "horizontal"},
                                     {"perRow", 2u},
                                     {"items", items_json(items)},
                                     {"labels", labels},
                                     {"isRtl", false}});
  EXPECT_EQ(horizontal.cells, horizontal_grid(items, {2, 1}, captions));
  EXPECT_EQ(horizontal.cells.at({0, 2}).text, "2");  // an empty prefix leaves the bare number
  EXPECT_EQ(horizontal.cells.at({2, 0}), (CellView{"", "caption"}));  // a styled blank

  auto vertical = export_and_read({{"mode", "vertical"},
                                   {"perRow", 1u},
                                   {"items", items_json(items)},
                                   {"labels", labels},
                                   {"isRtl", false}});
  EXPECT_EQ(vertical.cells, vertical_grid(items, {"img1", "img2", "img3"}, captions));
}

TEST_F(ExportXlsx, ColumnWidthsFollowTheWidestLine) {
  // Digits are 7 px, Excel's width unit, so N digits plus the cell padding make a width of N + 1.
  std::string ten_digits(10, '0');
  // One-letter captions and an empty prefix keep the headers from being the widest text of a
  // column.
  Json labels = {{"fileName", "a"}, {"fileStem", "b"}, {"result", "c"}, {"imagePrefix", ""}};
  auto vertical = export_and_read(
      {{"mode", "vertical"},
       {"perRow", 1u},
       {"items",
        items_json({{ten_digits, "short\n" + std::string(30, '0') + "\n00"}, {"1.png", "x"}})},
       {"labels", labels},
       {"isRtl", false}});
  // The ten-digit name has no extension, so name and stem are both 10 wide and give 11. In the
  // result column the longest of the three lines has 30 digits and gives 31; measuring the text as
  // a single line would give more.
  EXPECT_EQ(vertical.widths, (std::map<int, double>{{0, 11}, {1, 11}, {2, 31}}));

  // Wider glyphs make wider columns; a long text stops at Excel's maximum of 255 characters.
  auto horizontal = export_and_read({{"mode", "horizontal"},
                                     {"perRow", 4u},
                                     {"items", items_json({{"iiiiiiiiii.png", "u"},
                                                           {"WWWWWWWWWW.png", "u"},
                                                           {"图片图片图片图片图片.png", "u"},
                                                           {"x.png", std::string(400, 'W')}})},
                                     {"labels", labels},
                                     {"isRtl", false}});
  // One caption column and four images. This check has to stop the test on a mismatch, because
  // operator[] on the map below would insert a width of 0 for a missing column.
  ASSERT_EQ(horizontal.widths.size(), 5u);
  EXPECT_LT(horizontal.widths[1], horizontal.widths[2]);
  EXPECT_LT(horizontal.widths[2], horizontal.widths[3]);
  EXPECT_GT(horizontal.widths[3], 20);  // ten ideographs take about twice ten letters
  EXPECT_GE(horizontal.widths[4], 255);
  EXPECT_LT(horizontal.widths[4], 256);  // 255 characters as stored with Excel's cell margin
}

// The file format writes a character as _xHHHH_ (a NUL has to be), so a text that holds such a
// sequence itself must be written so that it does not turn into that character.
TEST_F(ExportXlsx, TextsThatLookLikeTheFormatsEscapesStayAsGiven) {
  // The length is given because the text holds a NUL, at which a plain C string would end: three
  // letters, the NUL and ".png" make 8 bytes. Its stem is the first 4 bytes.
  const std::string nul("nul\0.png", 8);
  std::vector<std::pair<std::string, std::string>> items = {
      {"img_x0041_.png", "https://img.example/_x005F_x0042_/_X00e9_"},
      {nul, "_x0000_"},
      {"_x12_.png", "tab\there"},
  };
  auto book = export_and_read(
      {{"mode", "vertical"}, {"perRow", 1u}, {"items", items_json(items)}, {"isRtl", false}});
  std::set<std::string> expected = {"Original Filename", "Filename (No Ext)", "Link / Embed Code"};
  // The braces insert two separate texts, the name and the result. Stems are added by hand below,
  // and the sets are compared whole, so a text that was altered shows up both as missing and as
  // extra.
  for (const auto& [name, url] : items) expected.insert({name, url});
  expected.insert({"img_x0041_", std::string("nul\0", 4), "_x12_"});
  EXPECT_EQ(book.texts, expected);
}

// XML cannot hold U+FFFE, U+FFFF or most control characters, so the file format writes them as
// _xHHHH_: every part stays well-formed and the reader gets the texts back as they were, in
// captions, names and results of both layouts.
TEST_F(ExportXlsx, CharactersXmlCannotHoldAreEscaped) {
  // In UTF-8, EF BF BE is U+FFFE and EF BF BF is U+FFFF, while EF BF BD at the end is U+FFFD,
  // which XML does allow. The literal is split because a hex escape takes in every hex digit that
  // follows: "\xBEb" would be read as one escape, not as a byte and the letter b.
  const std::string odd =
      "a\xEF\xBF\xBE"
      "b\xEF\xBF\xBF"
      "c\x01\x1F\x7F\x0B\x0C\r\n\t\xEF\xBF\xBD";
  std::vector<std::pair<std::string, std::string>> items = {
      {odd + ".png", "https://img.example/" + odd},
      {"\xEF\xBF\xBF", "\xEF\xBF\xBE"},
  };
  Json labels = {{"fileName", odd},
                 {"fileStem", "stem\xEF\xBF\xBE"},
                 {"result", "\xEF\xBF\xBF"},
                 {"imagePrefix", "\x02\xEF\xBF\xBE "}};
  for (const char* mode : {"vertical", "horizontal"}) {
    SCOPED_TRACE(mode);
    auto book = export_and_read({{"mode", mode},
                                 {"perRow", 2u},
                                 {"items", items_json(items)},
                                 {"labels", labels},
                                 {"isRtl", false}});
    // Looks up single texts instead of comparing whole sets, because the numbered headers exist in
    // one layout only. The bare odd text is expected both as a caption and as the stem of the
    // first item.
    for (const std::string& text :
         {odd + ".png", odd, "https://img.example/" + odd, std::string("\xEF\xBF\xBF"),
          std::string("\xEF\xBF\xBE"), std::string("stem\xEF\xBF\xBE")})
      EXPECT_TRUE(book.texts.count(text)) << text;
    if (std::string(mode) == "horizontal") {
      EXPECT_TRUE(book.texts.count("\x02\xEF\xBF\xBE 1")) << "numbered header";
    }
  }
}

TEST_F(ExportXlsx, StringLimitCountsUtf16Units) {
  std::string emoji = "😀";  // one character, two UTF-16 code units
  auto repeat = [](const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
  };
  struct Case {
    const char* what;
    std::string text;
    bool fits;
  };
  // The limit counts neither bytes nor characters. The 32,767 two-byte letters take 65,534 bytes
  // but one unit each, so they fit. An emoji takes two units: 16,383 of them make 32,766 and fit,
  // while 16,384 make 32,768, one too many.
  for (const Case& c : std::vector<Case>{
           {"32,767 letters", std::string(32'767, 'a'), true},
           {"32,768 letters", std::string(32'768, 'a'), false},
           {"32,767 two-byte letters", repeat("é", 32'767), true},
           {"16,383 emoji", repeat(emoji, 16'383), true},
           {"16,384 emoji: 32,768 units", repeat(emoji, 16'384), false},
       }) {
    SCOPED_TRACE(c.what);
    // Written afresh for each case, so that a refused export can be shown to leave the earlier
    // content alone and an accepted one to replace it.
    std::string path = dir_.file("out.xlsx", "an older workbook");
    auto r = call({{"path", path},
                   {"mode", "vertical"},
                   {"perRow", 1u},
                   {"items", items_json({{"a.png", "ok"}, {"b.png", c.text}})},
                   {"isRtl", false}});
    if (c.fits) {
      ASSERT_TRUE(r) << r.error();
      // Row 2 is the second item, below the captions and "a.png"; column 2 holds the results.
      EXPECT_EQ(read_workbook(path).cells.at({2, 2}).text, c.text);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), kStringLimit);
      EXPECT_EQ(read_bytes(path), "an older workbook");  // not touched
    }
    EXPECT_EQ(listing(dir_.str()), std::set<std::string>{"out.xlsx"});
  }
}

TEST_F(ExportXlsx, TooLongFileNameIsRefusedInTheHorizontalLayoutToo) {
  std::string path = dir_ / "out.xlsx";
  auto r = call({{"path", path},
                 {"mode", "horizontal"},
                 {"perRow", 3u},
                 {"items", items_json({{std::string(40'000, 'n') + ".png", "u"}})},
                 {"isRtl", false}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), kStringLimit);
  // Nothing was in the folder beforehand, so an empty listing shows that the refusal created
  // neither the workbook nor a scratch file.
  EXPECT_TRUE(listing(dir_.str()).empty());
}

// Every cell is checked before any workbook exists, so the row limit costs one pass over the
// items. The items go straight to export_xlsx: a million decoded through JSON would cost far more
// than the export itself.
TEST(ExportXlsxRows, RowLimitThroughTheVerticalLayout) {
  TempDir dir;
  ExportXlsxArgs args;
  args.path = dir / "big.xlsx";
  args.mode = "vertical";
  // Item k goes to row k + 1, so the last item, index 1,048,575, would need row index 1,048,576,
  // the first one past the end of the sheet.
  args.items.resize(1'048'576);  // one more than the rows under the header
  auto r = export_xlsx(args);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), kRowLimit);
  EXPECT_TRUE(listing(dir.str()).empty());

  // The first refused cell decides: a too-long text above the limit row wins.
  args.items[1000].url.assign(32'768, 'u');
  auto first = export_xlsx(args);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), kStringLimit);
}

TEST(ExcelLimits, CellPositionsAtTheEdge) {
  using xlsx::cell_refusal;
  // Positions count from 0, so the last valid row and column are one less than the limits named in
  // the message. An empty optional means that the cell is accepted.
  EXPECT_EQ(cell_refusal(1'048'575, 16'383, "x"), std::nullopt);
  EXPECT_EQ(cell_refusal(1'048'576, 0, "x"), kRowLimit);
  EXPECT_EQ(cell_refusal(0, 16'384, "x"), kRowLimit);
  EXPECT_EQ(cell_refusal(1'048'576, 0, std::string(40'000, 'a')), kRowLimit);  // position first
}

TEST_F(ExportXlsx, SaveFailuresCarryTheSystemText) {
  auto missing = call({{"path", dir_ / "no/such/folder/out.xlsx"},
                       {"mode", "vertical"},
                       {"perRow", 1u},
                       {"items", items_json({{"a.png", "u"}})},
                       {"isRtl", false}});
  ASSERT_FALSE(missing);
  // The reason and number are the system's own: 2 is ENOENT and 21, further down, is EISDIR on
  // Linux.
  EXPECT_EQ(missing.error(), "Failed to save Excel: No such file or directory (os error 2)");
  // Checks the topmost missing folder, so creating even a part of the path would be noticed.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "no"));

  // A folder is refused before any package is written; nothing stays behind.
  std::string folder = dir_.dir("taken.xlsx");
  auto onto_folder = call({{"path", folder},
                           {"mode", "horizontal"},
                           {"perRow", 1u},
                           {"items", items_json({{"a.png", "u"}})},
                           {"isRtl", false}});
  ASSERT_FALSE(onto_folder);
  EXPECT_EQ(onto_folder.error(), "Failed to save Excel: Is a directory (os error 21)");
  EXPECT_EQ(listing(dir_.str()), std::set<std::string>{"taken.xlsx"});
  EXPECT_TRUE(listing(folder).empty());
}

TEST_F(ExportXlsx, ReplacesAnExistingFileWhole) {
  // The same name that export_and_read writes to, so the export meets an existing file.
  std::string path = dir_.file("out.xlsx", std::string(200'000, 'z'));
  ::chmod(path.c_str(), 0640);
  auto book = export_and_read({{"mode", "vertical"},
                               {"perRow", 1u},
                               {"items", items_json({{"a.png", "u"}})},
                               {"isRtl", false}});
  EXPECT_EQ(book.cells.at({1, 0}).text, "a.png");
  // The old file is far larger than a one-item workbook. Writing over it in place without cutting
  // it off would leave the size at 200,000 bytes.
  EXPECT_LT(std::filesystem::file_size(path), 200'000u);
}

TEST(ExportXlsxCli, WritesAndFailsThroughTolvaCli) {
  TempDir dir;
  std::string path = dir / "cli.xlsx";
  Json args = {{"path", path},
               {"mode", "horizontal"},
               {"perRow", 20u},
               {"items", items_json(numbered_items(2))},
               {"isRtl", true}};
  // The arguments go in through standard input, which "-" selects; the refused call below passes
  // them on the command line. With printf %s, any percent signs and backslashes in the JSON reach
  // the program unchanged. Standard error is merged in, so the exact comparison also shows that
  // nothing else was printed.
  auto ok = run_shell("printf %s " + shell_quote(args.dump()) + " | " + TOLVA_CLI +
                      " call export_xlsx - 2>&1");
  EXPECT_EQ(ok.status, 0);
  EXPECT_EQ(ok.out, "null\n");
  auto book = read_workbook(path);
  EXPECT_TRUE(book.rtl);
  EXPECT_EQ(book.cells, horizontal_grid(numbered_items(2), {2}));

  args["items"] = items_json({{"a.png", std::string(32'768, 'u')}});
  auto refused =
      run_shell(std::string(TOLVA_CLI) + " call export_xlsx " + shell_quote(args.dump()) + " 2>&1");
  // A refusal ends with status 1 and prints the bare error text, with no prefix.
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, std::string(kStringLimit) + "\n");
  EXPECT_EQ(read_workbook(path).cells.at({1, 1}).text, "img1.png");  // the earlier file stays
}

}  // namespace
}  // namespace tolva

/*
 * Builds the HTML self-test page of each supported device model as a template, a text with
 * placeholders standing where live values belong. A page function drives a PageWriter, which
 * collects literals, numeric signal ids and named keys in a piece list; BuildPageTemplate then
 * flattens that list into one string and turns ids and keys into placeholders. The finished
 * strings live in one static set, built as a whole on first use, and GetSelfTestTemplate copies
 * one out by model code. NamedSelfTestRows supplies the escaped values for the named keys, so its
 * key spellings and those in the page mark-up have to agree. The scripts inside the pages find
 * their elements by id, so mark-up, style rules and script text depend on each other across
 * several methods.
 */
#include "diagnostics/selftest/selftest_pages.hpp"

#include <initializer_list>
#include <utility>

#include "core/startup.hpp"
#include "tarvane/utils.hpp"

namespace qorv::tarvane::diagnostics {
namespace {

// The change log that the Auklin 2 flag message links to.
constexpr std::string_view kAuklinChangeLog = "https://docs.qorv.example/tarvane/changelog";
// The motor-invert explanation of the motor-controller pages links here.
constexpr std::string_view kMotorInvertDocs = "https://docs.qorv.example/tarvane/motor-invert";

// Each set contains the Base rules. DirectionIndicator adds the round frame of the position
// carets, Motor adds the second lamp and the disc with its two turning squares.
enum class StyleSet { Base, DirectionIndicator, Motor };

// One cell of a table row: a label literal, or the placeholder of an id.
struct Cell {
  // The cell only views the label, so the characters have to outlive it. Row copies them into the
  // page before it returns, which is why literals and array entries can be passed directly.
  Cell(const char* label) : text(label) {}  // NOLINT: rows are written as lists of cells
  // Takes int so that ids can be written as sums such as 149 + k, and uint16_t values promote to
  // it. The value is cut to 16 bits; the largest id used here is 10122.
  Cell(int signal) : id(static_cast<uint16_t>(signal)), isId(true) {}  // NOLINT
  std::string_view text;
  // Meaningful only while isId is set; a label cell leaves it at 0.
  uint16_t id = 0;
  bool isId = false;
};

// The ids fill the "Currently Faulted" and "Sticky Faulted" columns. Rows are copied by value but
// the label stays a bare pointer, so it has to be a literal or something equally long-lived.
struct FaultRow {
  const char* label;
  uint16_t live;
  uint16_t sticky;
};

// Appends the pieces of one page.
class PageWriter {
 public:
  // Text is joined to the last piece when that is a literal, so two literals never stand side by
  // side. Raw("<td>"), Id(829), Raw("</td>"), Raw("<td>") gives three pieces: "<td>", the id, and
  // "</td><td>". Nothing is escaped, so a caller passes finished mark-up.
  void Raw(std::string_view text) {
    if (!page_.empty() && page_.back().kind == PagePiece::Kind::Literal) {
      page_.back().text.append(text);
    } else {
      page_.push_back({PagePiece::Kind::Literal, std::string(text), 0});
    }
  }
  // An id or key always starts a piece of its own, which also makes the next Raw open a new
  // literal. Only the field that matches the kind is filled; the other stays empty or 0.
  void Id(uint16_t id) { page_.push_back({PagePiece::Kind::Id, {}, id}); }
  void Key(std::string_view key) { page_.push_back({PagePiece::Kind::Key, std::string(key), 0}); }

  // Has to be the first call on a page, because it writes the doctype. It leaves the body open,
  // and the page function decides where, or whether, to close it.
  void Head(std::string_view title, StyleSet styles) {
    Raw("\n<!DOCTYPE html>\n<html>\n<head>\n<title>");
    Raw(title);
    Raw(" Self Test Response</title>\n<style>\n");
    Styles(styles);
    Raw("</style>\n</head>\n<body>\n");
  }

  // serialNo: the "Serial No" paragraph; auklinNotice: the empty heading the
  // Auklin 2 script fills.
  void OpeningBlock(bool serialNo, bool auklinNotice) {
    // The key text itself becomes the placeholder, so a key renamed here has to be renamed in
    // NamedSelfTestRows as well.
    Raw("<h1 class=\"device\">");
    Key("Device Name");
    Raw("</h1>\n");
    if (auklinNotice) Raw("<h4 id=\"update_auklin\" style=\"color:red\"></h4>\n");
    Raw("<p>");
    Key("CAN Bus Info");
    Raw("</p>\n");
    if (serialNo) {
      Raw("<p>Serial No: ");
      Key("Serial No");
      Raw("</p>\n");
    }
    Raw("<p>Firmware Version: ");
    Key("Firmware Version");
    Raw("</p>\n");
  }

  // The level is a bare tag name used for both tags: "h2" gives <h2>text</h2>.
  void Heading(std::string_view level, std::string_view text) {
    Raw("<");
    Raw(level);
    Raw(">");
    Raw(text);
    Raw("</");
    Raw(level);
    Raw(">\n");
  }

  // A table's opening tag and its row of column heads; a table without
  // heads has no head row, only label and value rows.
  void TableStart(std::initializer_list<const char*> heads, std::string_view attributes = {}) {
    // Attributes are glued directly to the tag name, so a non-empty value has to begin with a
    // space, as in " id=\"pack\"". Row follows the same rule.
    Raw("<table");
    Raw(attributes);
    Raw(">\n");
    if (heads.size() == 0) return;
    Raw("<tr>");
    for (const char* head : heads) {
      Raw("<th>");
      Raw(head);
      Raw("</th>");
    }
    Raw("</tr>\n");
  }
  void TableEnd() { Raw("</table>\n"); }

  // Cells are written in the order given, and their number is not compared with the heads of the
  // table; keeping the columns aligned is up to the caller.
  void Row(std::initializer_list<Cell> cells, std::string_view attributes = {}) {
    Raw("<tr");
    Raw(attributes);
    Raw(">");
    for (const Cell& cell : cells) {
      Raw("<td>");
      if (cell.isId) {
        Id(cell.id);
      } else {
        Raw(cell.text);
      }
      Raw("</td>");
    }
    Raw("</tr>\n");
  }

  // A heading and a table of label/value rows.
  void LabelValueSection(const char* heading, std::initializer_list<const char*> heads,
                         std::initializer_list<std::pair<const char*, uint16_t>> rows) {
    Heading("h2", heading);
    TableStart(heads);
    // The braces turn each pair into two cells: the label picks the text constructor, and the
    // uint16_t id promotes to int and picks the id constructor.
    for (const auto& [label, id] : rows) Row({label, id});
    TableEnd();
  }

  // A paragraph of a literal followed by one placeholder.
  void ValueParagraph(std::string_view label, uint16_t id) {
    Raw("<p>");
    Raw(label);
    Id(id);
    Raw("</p>\n");
  }

  // Both container overloads hand a pointer range to the third one. The rows are read during the
  // call and not kept, so a temporary list or vector is enough.
  void FaultSection(std::initializer_list<FaultRow> rows) { FaultSection(rows.begin(), rows.end()); }
  void FaultSection(const std::vector<FaultRow>& rows) { FaultSection(rows.data(), rows.data() + rows.size()); }
  // The division id ties three places together: the style sheet hides #faults at first and
  // FaultsRule shows it again. A page that has this section but never calls FaultsRule would keep
  // its faults hidden. An empty range gives a table with heads only.
  void FaultSection(const FaultRow* first, const FaultRow* last) {
    Raw("<div id=\"faults\">\n");
    Heading("h2", "Faults");
    TableStart({"Fault", "Currently Faulted", "Sticky Faulted"});
    for (const FaultRow* row = first; row != last; ++row) Row({row->label, row->live, row->sticky});
    TableEnd();
    Raw("</div>\n");
  }

  // Lamp 1 uses 832 and 833 for its colours and 836 and 837 for its times; lamp 2 uses 834, 835,
  // 838 and 839. LedAnimation works from the same ids and from the box ids led1 and led2, so both
  // methods should get the same lamp count.
  void LedSection(int lamps) {
    Heading("h2", "Led State");
    TableStart({"LED", "On Color", "Off Color", "On Time", "Off Time"});
    Row({"LED 1", 832, 833, 836, 837});
    if (lamps == 2) Row({"LED 2", 834, 835, 838, 839});
    TableEnd();
    Heading("h3", "Animation of LED");
    Raw("<div class=\"leds\"><div class=\"box\" id=\"led1\"></div></div>\n");
    if (lamps == 2) Raw("<div class=\"leds\"><div class=\"box\" id=\"led2\"></div></div>\n");
  }

  // Ends the visible content but does not write the closing body tag; that stays with the page
  // function, since further mark-up or a script may follow.
  void ClosingBlock() {
    ValueParagraph("Total Operation Time: ", 413);
    Raw("<p>Press \"Blink\" to clear sticky faults</p>\n<p>Tarvane Version: ");
    Key("Tarvane Version");
    Raw("</p>\n");
    BuildInfoParagraph();
  }
  // Separate from ClosingBlock because the BMS page wants this paragraph without the operation
  // time, blink hint and version around it.
  void BuildInfoParagraph() {
    Raw("<p>");
    Key("Build-Info");
    Raw("</p>\n");
  }

  // Scripts are opened after the mark-up they work on. Their top-level code looks elements up as
  // soon as it runs, so in an earlier place getElementById would return null and the null checks
  // would quietly skip the work.
  void ScriptStart() { Raw("<script>\n"); }
  void ScriptEnd() { Raw("</script>\n"); }
  void PageEnd() { Raw("</html>\n"); }

  // The fault division is shown while the sticky fault field is not 0.
  void FaultsRule() {
    // The value of field 842 lands in the script as a bare expression, not inside quotes, so it
    // has to be a plain number: 0 gives "none" and 5 gives "inline".
    Raw("var htmlFaul = document.getElementById(\"faults\");\n"
        "if (htmlFaul != null) htmlFaul.style.display = (");
    Id(842);
    Raw(" != 0) ? \"inline\" : \"none\";\n");
  }

  // The lamp boxes alternate between the off and the on colour, for the off
  // and the on time, after one first on time in black.
  void LedAnimation(int lamps) {
    // "Off" is no CSS colour name and is therefore drawn as black. firstNumber drops a unit behind
    // the number, so "0.3 s" gives 0.3, which the times below scale to 300 ms. EncorixPage also
    // uses firstNumber for its carets, so removing it here would break that script.
    Raw("function ledColor(text) { return text == \"Off\" ? \"black\" : text; }\n"
        "function firstNumber(text) { return parseFloat(String(text).split(\" \")[0]); }\n");
    for (int k = 1; k <= lamps; ++k) {
      const std::string n = std::to_string(k);
      // The ids of both lamps are interleaved, colours first and then times. Lamp 2 thus starts at
      // 834 and 838, and the off value is always one above the on value.
      const uint16_t base = static_cast<uint16_t>(k == 1 ? 832 : 834);
      const uint16_t times = static_cast<uint16_t>(k == 1 ? 836 : 838);
      const std::string led = "led" + n;
      Raw("var " + led + " = document.getElementById(\"" + led + "\");\n");
      Raw("var " + led + "OnColor = ledColor(\"");
      Id(base);
      Raw("\");\nvar " + led + "OffColor = ledColor(\"");
      Id(static_cast<uint16_t>(base + 1));
      Raw("\");\nvar " + led + "OnTime = firstNumber(\"");
      Id(times);
      Raw("\") * 1000;\nvar " + led + "OffTime = firstNumber(\"");
      Id(static_cast<uint16_t>(times + 1));
      Raw("\") * 1000;\nvar " + led + "On = true;\n");
    }
    // The counter names differ by lamp count, and the timer body further down repeats the same
    // distinction. The two branches have to be changed together.
    if (lamps == 1) {
      Raw("var time = 0;\n");
    } else {
      Raw("var time1 = 0;\nvar time2 = 0;\n");
    }
    // Numbers are passed by value in JavaScript, so stepLed returns the new count and state and
    // the caller stores both. With an on time of 300 the ticks at 100 and 200 change nothing; at
    // 300 the box takes the off colour and the count restarts at 0. A time of 250 also switches at
    // 300, since the step is 100. A time that is no number compares false every time, so the lamp
    // stays in that state.
    Raw("function stepLed(box, elapsed, on, onColor, offColor, onTime, offTime) {\n"
        "  if (on) {\n"
        "    if (elapsed >= onTime) { if (box != null) box.style.background = offColor.toLowerCase(); return [0, false]; }\n"
        "  } else if (elapsed >= offTime) {\n"
        "    if (box != null) box.style.background = onColor.toLowerCase(); return [0, true];\n"
        "  }\n"
        "  return [elapsed, on];\n"
        "}\n"
        "setInterval(function () {\n"
        "  var next;\n");
    if (lamps == 1) {
      Raw("  time += 100;\n"
          "  next = stepLed(led1, time, led1On, led1OnColor, led1OffColor, led1OnTime, led1OffTime);\n"
          "  time = next[0]; led1On = next[1];\n");
    } else {
      Raw("  time1 += 100;\n"
          "  time2 += 100;\n"
          "  next = stepLed(led1, time1, led1On, led1OnColor, led1OffColor, led1OnTime, led1OffTime);\n"
          "  time1 = next[0]; led1On = next[1];\n"
          "  next = stepLed(led2, time2, led2On, led2OnColor, led2OffColor, led2OnTime, led2OffTime);\n"
          "  time2 = next[0]; led2On = next[1];\n");
    }
    // The period in milliseconds has to equal the amount added to the counters per tick, or the
    // lamps run at the wrong speed.
    Raw("}, 100);\n");
  }

  // The range of the absolute sensor, from its discontinuity point.
  void AbsSensorRange() {
    // The text is split at spaces into number and unit. A point of 0.5 gives [-0.500000, 0.500000)
    // followed by the unit if there is one: the range is one wide and excludes its upper end. The
    // result goes into the cell abs_sensor_range, which the page has to provide.
    Raw("var absRange = String(\"");
    Id(2709);
    Raw("\").split(\" \");\n"
        "var absPoint = parseFloat(absRange[0]);\n"
        "var absRangeCell = document.getElementById(\"abs_sensor_range\");\n"
        "if (absRangeCell != null) absRangeCell.innerHTML = \"[\" + (absPoint - 1.0).toFixed(6) + \", \" + "
        "(absPoint - 0.0).toFixed(6) + \") \" + (absRange.length > 1 ? absRange[1] : \"\");\n");
  }

  // Moves the pieces out, so it is the last call on a writer; nothing should be appended
  // afterwards.
  PageDescription Take() { return std::move(page_); }

 private:
  // The lamp boxes start black and the fault division starts hidden in every set. The scripts
  // change both later through inline styles, which take precedence over these rules.
  void Styles(StyleSet set) {
    Raw(".device {\n  font-size: 50px;\n}\n"
        "table, th, td {\n  border-collapse: collapse;\n  text-align: center;\n  pointer-events: none;\n}\n"
        "td {\n  border: 1px solid;\n  padding: 5px;\n}\n"
        "th {\n  border: 2px solid;\n  padding: 1px 4px 1px 4px;\n}\n"
        "body {\n  font-family: Helvetica;\n}\n"
        ".box {\n  float: left;\n  height: 20px;\n  width: 20px;\n  border: 1px solid black;\n"
        "  border-radius: 10px;\n  margin: 5px;\n}\n"
        ".leds {\n  display: inline-block;\n  height: 20px;\n  width: 80px;\n}\n");
    if (set == StyleSet::DirectionIndicator) {
      Raw(".direction_indicator {\n  position: relative;\n  text-align: center;\n  line-height: 30px;\n"
          "  margin: 0 auto;\n  width: 30px;\n  height: 30px;\n  border: 1px solid #000000;\n"
          "  background: #f8f8f8;\n  border-radius: 50%;\n  box-shadow: inset 0 1px 3px rgba(0,0,0,.3);\n}\n");
    }
    Raw("#led1 {\n  background-color: black;\n}\n");
    if (set == StyleSet::Motor) Raw("#led2 {\n  background-color: black;\n}\n");
    Raw("#faults {\n  display: none;\n}\n");
    if (set == StyleSet::Motor) {
      // The squares are positioned absolutely, so they lie on top of each other instead of
      // stacking. The margin of 20px centres a 40px square in the 80px disc: (80 - 40) / 2.
      for (const char* square : {"#square-1", "#square-2"}) {
        Raw(square);
        Raw(" {\n  width: 40px;\n  height: 40px;\n  background: gray;\n  position: absolute;\n"
            "  margin-left: 20px;\n  margin-top: 20px;\n}\n");
      }
      Raw("#osprin-body {\n  width: 80px;\n  height: 80px;\n  background: black;\n  margin-left: 10px;\n"
          "  border-radius: 50%;\n}\n");
    }
  }

  PageDescription page_;
};

// An initializer_list at namespace scope keeps its backing array for the life of the program, so
// the rows still exist when a page function passes the list on.
constexpr std::initializer_list<FaultRow> kCommonFaults = {
    {"Hardware", 10001, 10002}, {"Undervoltage", 10010, 10011}, {"Boot During Enable", 10013, 10014}};

// The flags row is asked for by the Auklin 2 page alone, whose script evaluates the same signal
// 2889.
void TarvaneDetails(PageWriter& w, const char* heading, bool flags) {
  w.Heading("h2", heading);
  w.TableStart({"Signal", "Value"});
  w.Row({"ZrcLock", 829});
  w.Row({"Robot Enable", 830});
  if (flags) w.Row({"Miscellaneous Flags", 2889});
  w.TableEnd();
}

// Has no serial number and no lamps. It also skips ClosingBlock, because the operation time,
// signal 413, is already a row of its system table.
PageDescription BmsPage() {
  PageWriter w;
  w.Head("BMS", StyleSet::Base);
  w.OpeningBlock(false, false);

  w.Heading("h2", "Pack");
  w.TableStart({"Cell", "Voltage", "Cell", "Voltage"}, " id=\"pack\"");
  static constexpr const char* kLabels[] = {"01", "02", "03", "04", "05", "06", "07",
                                            "08", "09", "10", "11", "12", "13", "14"};
  // Each row pairs cell k + 7 with cell k, and the signal of cell n is 149 + n. For k = 7 the row
  // c07 shows cell 14 (163) and cell 07 (156); for k = 1 the row c01 shows cell 08 (157) and cell
  // 01 (150). The label index is one below the cell number, hence k + 6 and k - 1.
  for (int k = 7; k >= 1; --k) {
    const std::string attributes = " id = \"c" + std::string(kLabels[k - 1]) + "\" style=\"display:table-row;\"";
    w.Row({kLabels[k + 6], 149 + k + 7, kLabels[k - 1], 149 + k}, attributes);
  }
  w.TableEnd();

  w.Heading("h2", "Local Cell Details");
  w.TableStart({"Cell", "Voltage", "Selected For Balance", "Is Enabled"});
  static constexpr const char* kLocal[] = {"1", "2", "3", "4", "5", "6"};
  // Runs from cell 6 down to 1 with three runs of consecutive ids. Cell 6 uses 94, 33 and 26, and
  // cell 1 uses 89, 28 and 21.
  for (int n = 6; n >= 1; --n) w.Row({kLocal[n - 1], 88 + n, 27 + n, 20 + n});
  w.TableEnd();

  w.LabelValueSection("Channel Junctions", {"Junction", "DutyCycle"},
                      {{"5", 76}, {"4", 66}, {"3", 56}, {"2", 46}, {"1", 34}});
  w.LabelValueSection("System Details", {"Description", "Value"},
                      {{"VBoost Voltage", 313},
                       {"VBoost Duty Cycle", 312},
                       {"Battery Temp", 363},
                       {"Board Temp", 364},
                       {"Processor Temp", 374},
                       {"Operation Time", 413},
                       {"Battery Enabled", 241},
                       {"System State", 346},
                       {"Sleep Code", 387},
                       {"Number Of Cells", 245}});
  w.FaultSection({{"Hardware", 10001, 10002},
                  {"CPU Temp", 10004, 10005},
                  {"Board Temp", 10007, 10008},
                  {"Undervoltage", 10010, 10011},
                  {"Boot During Enable", 10013, 10014}});
  w.BuildInfoParagraph();
  w.Raw("</body>\n");

  w.ScriptStart();
  // Rows of larger packs: the page has none of them, so each is looked up
  // first and the rules after them always run.
  w.Raw("function setRow(id, shown) {\n"
        "  var row = document.getElementById(id);\n"
        "  if (row != null) row.style.display = shown ? \"table-row\" : \"none\";\n"
        "}\n"
        "setRow(\"c03\", true);\nsetRow(\"c02\", true);\nsetRow(\"c01\", true);\n");
  // Writes one call per row, for instance setRow("c14", (count >= 14)), with the number of cells,
  // signal 245, as a bare value. That value has to be numeric for the script to parse.
  for (const char* row : {"30", "16", "15", "14", "13"}) {
    w.Raw(std::string("setRow(\"c") + row + "\", (");
    w.Id(245);
    w.Raw(std::string(" >= ") + row + "));\n");
  }
  w.FaultsRule();
  // A pack that reports 0 cells hides the whole voltage table, whatever the row rules above
  // decided.
  w.Raw("var htmlPack = document.getElementById(\"pack\");\n"
        "if (htmlPack != null) htmlPack.style.display = (");
  w.Id(245);
  w.Raw(" != 0) ? \"inline\" : \"none\";\n");
  w.ScriptEnd();
  w.PageEnd();
  return w.Take();
}

// The ids given to sensorRow come back in the caret list of the script, and the range row is
// filled by AbsSensorRange, so the table and the script have to be edited together.
PageDescription EncorixPage() {
  PageWriter w;
  w.Head("Encorix", StyleSet::DirectionIndicator);
  w.OpeningBlock(true, false);
  w.LabelValueSection("General Signals", {"Signal", "Value"},
                      {{"Position", 878}, {"Velocity", 877}, {"Absolute Position", 732}, {"Sensor Direction", 827}});

  w.Heading("h2", "Other Sensor Details");
  w.TableStart({"Signal", "Value", "Direction", "Description"});
  // Writes its cells by hand because Row produces plain td tags without attributes. The indicator
  // is the element id that turnCaret later looks up; a null one leaves the direction cell empty,
  // as for the velocity, which has no angle to show.
  const auto sensorRow = [&w](const char* label, uint16_t id, const char* indicator, std::string_view description) {
    w.Raw("<tr><td>");
    w.Raw(label);
    w.Raw("</td><td>");
    w.Id(id);
    w.Raw("</td><td align=\"center\">");
    if (indicator != nullptr) {
      w.Raw("<div class=\"direction_indicator\" id=\"");
      w.Raw(indicator);
      w.Raw("\"><span style=\"color:black\">^</span></div>");
    }
    w.Raw("</td><td>");
    w.Raw(description);
    w.Raw("</td></tr>\n");
  };
  sensorRow("Raw Position", 2211, "qeiPosition",
            "<!-- taken from description of RawPos -->This is the raw, unfiltered position reported by Encorix. "
            "This signal does not use the absolute sensor, nor any fusing algorithm. It is also not timesynced. "
            "If you wish to use a signal with timesync, use Position.");
  sensorRow("Absolute Position", 732, "absPosIndicator",
            "The position reported by the absolute sensor with the user-set offset and user-configured magnet "
            "offset.");
  sensorRow("Absolute Position No Offset", 828, "absPosIndicatorNoOffset",
            "The position reported by the absolute sensor without the user-set offset or the user-configured "
            "magnet offset.");
  // This row has no signal of its own. Its value cell stays empty until the script computes the
  // range from the discontinuity point.
  w.Raw("<tr><td>Absolute Sensor Range</td><td id=\"abs_sensor_range\"></td><td align=\"center\"></td><td>"
        "The range that the absolute sensor uses. This is determined by the user-configured discontinuity "
        "point.</td></tr>\n");
  sensorRow("Raw Velocity", 2210, nullptr,
            "<!-- taken from description of RawVel -->This is the raw, unfiltered velocity reported by Encorix. "
            "This signal does not use the absolute sensor, nor any fusing algorithm. It is also not timesynced. "
            "If you wish to use a signal with timesync, use Velocity.");
  w.TableEnd();

  w.Heading("h2", "Miscellaneous Details");
  w.ValueParagraph("Bus Voltage: ", 2212);
  w.ValueParagraph("Magnet Health: ", 2213);
  w.FaultSection({{"Hardware", 10001, 10002},
                  {"Undervoltage", 10010, 10011},
                  {"Boot During Enable", 10013, 10014},
                  {"Bad Magnet", 10046, 10047}});
  TarvaneDetails(w, "General Tarvane Details", false);
  w.LedSection(1);
  w.ClosingBlock();
  w.Raw("</body>\n");

  w.ScriptStart();
  w.LedAnimation(1);
  w.FaultsRule();
  // A caret turns counter-clockwise by the position, in turns.
  w.Raw("function turnCaret(id, text) {\n"
        "  var caret = document.getElementById(id);\n"
        "  if (caret != null) caret.style.transform = \"rotate(\" + (-firstNumber(text)) + \"turn)\";\n"
        "}\n");
  // The element ids and signals repeat those of the sensorRow calls above. A caret whose id
  // matches no element is skipped without an error.
  const std::pair<const char*, uint16_t> carets[] = {
      {"absPosIndicator", 732}, {"absPosIndicatorNoOffset", 828}, {"qeiPosition", 2211}};
  for (const auto& [id, signal] : carets) {
    // The value goes into quotes, so a unit behind the number does no harm; firstNumber cuts it
    // off. A position of 0.25 gives rotate(-0.25turn), and since positive CSS angles turn
    // clockwise, the minus sign makes it a quarter turn counter-clockwise.
    w.Raw(std::string("turnCaret(\"") + id + "\", \"");
    w.Id(signal);
    w.Raw("\");\n");
  }
  w.AbsSensorRange();
  w.ScriptEnd();
  w.PageEnd();
  return w.Take();
}

// Has two lamps, so LedSection and LedAnimation both get 2. Its other content is made of label and
// value tables only, and the script needs no rule beyond lamps and faults.
PageDescription PinnixPage() {
  PageWriter w;
  w.Head("Pinnix", StyleSet::DirectionIndicator);
  w.OpeningBlock(true, false);
  w.LabelValueSection("Digital Inputs", {"Signal", "State"},
                      {{"S1 Input", 2677}, {"S2 Input", 2678}, {"S1 Closed", 2871}, {"S2 Closed", 2872}});
  w.LabelValueSection("Pulse Width Decoding", {"Item", "Value"},
                      {{"S1 Rise to Rise", 2685},
                       {"S1 Position", 2686},
                       {"S1 Velocity", 2688},
                       {"S2 Rise to Rise", 2689},
                       {"S2 Position", 2690},
                       {"S2 Velocity", 2847}});
  w.LabelValueSection("Quadrature Decoding", {"Item", "Value"},
                      {{"Quadrature Position", 2679}, {"Quadrature Velocity", 2857}});
  w.LabelValueSection("Miscellaneous", {"Item", "Value"},
                      {{"Supply Voltage", 2693}, {"Output Current", 2694}, {"Is Overcurrent", 2692}});
  w.FaultSection({{"Hardware", 10001, 10002},
                  {"Undervoltage", 10010, 10011},
                  {"Boot During Enable", 10013, 10014},
                  {"5V Fault", 10118, 10119}});
  TarvaneDetails(w, "General Tarvane Details", false);
  w.LedSection(2);
  w.ClosingBlock();
  w.Raw("</body>\n");
  w.ScriptStart();
  w.LedAnimation(2);
  w.FaultsRule();
  w.ScriptEnd();
  w.PageEnd();
  return w.Take();
}

// Writes two script blocks: the first for lamps, faults and the update-mode text, the second for
// the drawing. The canvas has to stand before the second one, which fetches it by id as soon as it
// runs.
PageDescription LumetraPage() {
  PageWriter w;
  w.Head("Lumetra", StyleSet::DirectionIndicator);
  w.OpeningBlock(true, false);
  w.LabelValueSection("General Signals", {"Signal", "Value"},
                      {{"Ambient Signal", 2398},
                       {"Distance (in)", 2393},
                       {"Distance (m)", 2392},
                       {"Proximity Detected", 2396},
                       {"Distance Standard Deviation", 2399},
                       {"Measurement Time", 2394},
                       {"Optical Center X", 2400},
                       {"Optical Center Y", 2401},
                       {"Signal Strength", 2395},
                       {"Real FOV Center X", 2402},
                       {"Real FOV Center Y", 2403},
                       {"Real FOV Range X", 2404},
                       {"Real FOV Range Y", 2405}});
  w.Heading("h2", "Other Sensor Details");
  w.TableStart({"Signal", "Value", "Description"});
  // Written by hand because the description cell needs the id update_mode, through which the
  // script puts in the text for the current mode.
  w.Raw("<tr><td>Update Mode</td><td>");
  w.Id(2409);
  w.Raw("</td><td id=\"update_mode\"></td></tr>\n<tr><td>Update Freq</td><td>");
  w.Id(2410);
  w.Raw("</td><td>Rate at which the Lumetra will take measurements. A lower frequency may provide more accurate "
        "readings but will reduce the data rate of the sensor.</td></tr>\n");
  w.TableEnd();
  w.Heading("h2", "Miscellaneous Details");
  w.ValueParagraph("Bus Voltage: ", 2391);
  w.FaultSection(kCommonFaults);
  TarvaneDetails(w, "General Tarvane Details", false);
  w.LedSection(1);
  w.Heading("h2", "FOV Visualizer");
  w.Raw("<canvas id=\"lumetra_fov\" width=\"200\" height=\"200\"></canvas>\n");
  w.ClosingBlock();
  w.Raw("</body>\n");

  w.ScriptStart();
  w.LedAnimation(1);
  w.FaultsRule();
  // The mode arrives as a name and is compared as a whole and case-sensitively, so the names here
  // have to match the reported text exactly.
  w.Raw("var updateModeText = String(\"");
  w.Id(2409);
  w.Raw("\");\n"
        "var updateMode = -1;\n"
        "if (updateModeText == \"ShortRange100Hz\") updateMode = 0;\n"
        "else if (updateModeText == \"ShortRangeUserFreq\") updateMode = 1;\n"
        "else if (updateModeText == \"LongRangeUserFreq\") updateMode = 2;\n"
        "var updateModeCell = document.getElementById(\"update_mode\");\n"
        "if (updateModeCell != null) {\n"
        "  if (updateMode == 0) updateModeCell.innerHTML = \"Updates distance/proximity at 100Hz while in "
        "short-range detection mode.\";\n"
        "  else if (updateMode == 1) updateModeCell.innerHTML = \"Uses short-range detection mode for improved "
        "detection under ambient light conditions. Uses user-specified update frequency.\";\n"
        "  else updateModeCell.innerHTML = \"Uses long-range detection mode and user specified update "
        "frequency.\";\n"
        "}\n");
  w.ScriptEnd();

  // The field of view, drawn in degrees with the origin in the corner of the
  // 32-degree field and mapped onto the canvas.
  w.ScriptStart();
  // Eight cells of 4 degrees make a field 32 degrees wide. Grid, axes and value mapping all derive
  // from these two numbers, and the middle of the field lies at 16.
  w.Raw("var numCells = 8;\nvar degPerCell = 4;\nvar widthInDegrees = numCells * degPerCell;\n"
        "function fovNumber(text) { return parseFloat(String(text).split(\" \")[0]); }\n");
  const std::pair<const char*, uint16_t> numbers[] = {{"opticalX", 2400}, {"opticalY", 2401}, {"realX", 2402},
                                                      {"realY", 2403},    {"rangeX", 2404},   {"rangeY", 2405}};
  for (const auto& [name, id] : numbers) {
    // Centre coordinates are measured from the middle of the field, so they are shifted by 16
    // degrees to count from the corner. Ranges are widths and must not be shifted. A realX of 2
    // becomes 18, while a rangeX of 27 stays 27.
    const bool centre = std::string_view(name).substr(0, 5) != "range";
    w.Raw(std::string("var ") + name + " = " + (centre ? "widthInDegrees / 2 + " : "") + "fovNumber(\"");
    w.Id(id);
    w.Raw("\");\n");
  }
  // map_range is a plain linear mapping: on the 200 pixel canvas 18 degrees lies at 18 / 32 * 200
  // = 112.5, and a range of 27 degrees is 168.75 pixels wide. The rectangle starts half its size
  // before the centre because rect takes a corner. The label subtracts the 16 degrees again to
  // print the reported values. Outer grid lines are thick and inner ones thin.
  w.Raw("function map_range(value, low1, high1, low2, high2) {\n"
        "  return low2 + (high2 - low2) * (value - low1) / (high1 - low1);\n"
        "}\n"
        "function draw_grid(ctx, width, height, cells) {\n"
        "  for (var i = 0; i <= cells; i++) {\n"
        "    var x = width / cells * i;\n"
        "    ctx.lineWidth = (i == 0 || i == cells) ? 5 : 0.1;\n"
        "    ctx.beginPath(); ctx.moveTo(x, 0); ctx.lineTo(x, height); ctx.stroke();\n"
        "  }\n"
        "  for (var j = 0; j <= cells; j++) {\n"
        "    var y = height / cells * j;\n"
        "    ctx.lineWidth = (j == 0 || j == cells) ? 5 : 0.1;\n"
        "    ctx.beginPath(); ctx.moveTo(0, y); ctx.lineTo(width, y); ctx.stroke();\n"
        "  }\n"
        "}\n"
        "var fovCanvas = document.getElementById(\"lumetra_fov\");\n"
        "if (fovCanvas != null) {\n"
        "  var ctx = fovCanvas.getContext(\"2d\");\n"
        "  var w = fovCanvas.width;\n"
        "  var h = fovCanvas.height;\n"
        "  function mapX(v) { return map_range(v, 0, widthInDegrees, 0, w); }\n"
        "  function mapY(v) { return map_range(v, 0, widthInDegrees, 0, h); }\n"
        "  ctx.fillStyle = \"white\";\n"
        "  ctx.fillRect(0, 0, w, h);\n"
        "  ctx.strokeStyle = \"darkgreen\";\n"
        "  draw_grid(ctx, w, h, numCells);\n"
        "  ctx.lineWidth = 0.8;\n"
        "  ctx.beginPath(); ctx.moveTo(w / 2, 0); ctx.lineTo(w / 2, h); ctx.stroke();\n"
        "  ctx.beginPath(); ctx.moveTo(0, h / 2); ctx.lineTo(w, h / 2); ctx.stroke();\n"
        "  ctx.strokeStyle = \"red\";\n"
        "  ctx.lineWidth = 1;\n"
        "  ctx.fillStyle = \"#ff000033\";\n"
        "  var rw = mapX(rangeX);\n"
        "  var rh = mapY(rangeY);\n"
        "  ctx.beginPath(); ctx.rect(mapX(realX) - rw / 2, mapY(realY) - rh / 2, rw, rh); ctx.stroke(); ctx.fill();\n"
        "  ctx.fillStyle = \"orange\";\n"
        "  ctx.beginPath(); ctx.arc(mapX(opticalX), mapY(opticalY), 5, 0, 2 * Math.PI); ctx.fill();\n"
        "  ctx.fillStyle = \"green\";\n"
        "  ctx.beginPath(); ctx.arc(mapX(realX), mapY(realY), 5, 0, 2 * Math.PI); ctx.fill();\n"
        "  ctx.font = \"12px serif\";\n"
        "  ctx.strokeStyle = \"black\";\n"
        "  ctx.strokeText(\"(\" + (realX - widthInDegrees / 2) + \", \" + (realY - widthInDegrees / 2) + \")\", "
        "mapX(realX) + 10, mapY(opticalY) + 10);\n"
        "}\n");
  w.ScriptEnd();
  w.PageEnd();
  return w.Take();
}

// The only page with the notice heading and the flags row. Both belong to the rule at the end of
// its script, which reads the flags and fills the heading.
PageDescription Auklin2Page() {
  PageWriter w;
  w.Head("Auklin 2", StyleSet::Motor);
  w.OpeningBlock(true, true);
  w.LabelValueSection("Yaw Pitch Roll", {"Signal", "Value"}, {{"Yaw", 973}, {"Pitch", 974}, {"Roll", 975}});
  w.Heading("h2", "3 Dimensional Vectors");
  w.TableStart({"Signal", "X", "Y", "Z"});
  w.Row({"Gravity Vector", 980, 981, 982});
  w.Row({"Accumulated Gyro", 988, 989, 990});
  w.Row({"Magnetic Field", 1005, 1006, 1007});
  w.Row({"Raw Magnetometer Value", 1008, 1009, 1010});
  w.Row({"Device Angular Rate", 1000, 1001, 1002});
  w.Row({"World Angular Rate", 991, 992, 993});
  w.Row({"Acceleration", 994, 995, 996});
  w.TableEnd();
  w.LabelValueSection("Quaternion", {"Axis", "Component"}, {{"W", 976}, {"X", 977}, {"Y", 978}, {"Z", 979}});
  w.FaultSection({{"Hardware", 10001, 10002},
                  {"Undervoltage", 10010, 10011},
                  {"Boot During Enable", 10013, 10014},
                  {"Accelerometer Fault", 10019, 10020},
                  {"Gyro Fault", 10022, 10023},
                  {"Magnetometer Fault", 10025, 10026},
                  {"Boot into Motion", 10028, 10029},
                  {"Motion Stack Data Late", 10031, 10032},
                  {"Motion Stack Late", 10034, 10035},
                  {"Accelerometer Saturated", 10040, 10041},
                  {"Gyroscope Saturated", 10043, 10044},
                  {"Magnetometer Saturated", 10037, 10038}});
  TarvaneDetails(w, "Details", true);
  w.LedSection(2);
  w.ClosingBlock();

  // The script stands at the end of the body, which this page never closes.
  w.ScriptStart();
  w.LedAnimation(2);
  w.FaultsRule();
  // The message appears when bits 7 and 0 are set and bit 5 is clear; other bits are ignored. 129
  // (0x81) and 131 (0x83) show it, 161 (0xA1) and 1 do not. The text is parsed as decimal, and one
  // that does not parse gives NaN and no message, which leaves the heading empty.
  w.Raw("var auklinFlags = parseInt(\"");
  w.Id(2889);
  w.Raw("\", 10);\n"
        "var auklinMessage = \"\";\n"
        "if (!isNaN(auklinFlags) && (auklinFlags & 0xA1) == 0x81) {\n"
        "  auklinMessage = \"Power Auklin with stable voltage between 11.5 and 13.5 volts for at least 5 seconds "
        "to apply silicon errata fix.\" + \" See \" + \"<a href=\\\"");
  // The address lands inside an HTML attribute that is itself inside a script string, so it must
  // contain neither quotes nor backslashes.
  w.Raw(kAuklinChangeLog);
  w.Raw("\\\">changelog</a>\" + \" for details\";\n"
        "}\n"
        "var auklinNotice = document.getElementById(\"update_auklin\");\n"
        "if (auklinNotice != null) auklinNotice.innerHTML = auklinMessage;\n");
  w.ScriptEnd();
  w.PageEnd();
  return w.Take();
}

// One fault row of the motor-controller pages, in the Quellis page's order.
struct MotorFaultRow {
  // The plain row is kept whole so that it can be copied straight into the list for FaultSection.
  FaultRow row;
  bool quellisOnly;
};

// The order of the entries is the order on the page, not that of the ids, so sorting the table
// would rearrange the display.
constexpr MotorFaultRow kMotorFaults[] = {
    {{"Hardware", 10001, 10002}, false},
    {{"Motor Arrangement Not Selected", 10121, 10122}, true},
    {{"Boot During Enable", 10013, 10014}, false},
    {{"Forward Hard Limit", 10070, 10071}, false},
    {{"Reverse Hard Limit", 10067, 10068}, false},
    {{"Forward Soft Limit", 10076, 10077}, false},
    {{"Reverse Soft Limit", 10073, 10074}, false},
    {{"Remote Sensor Data Invalid", 10085, 10086}, false},
    {{"Missing Remote Limit Switch", 10082, 10083}, false},
    {{"Missing Remote Soft Limit", 10079, 10080}, false},
    {{"Processor Temperature", 10004, 10005}, false},
    {{"Device Temperature", 10007, 10008}, false},
    {{"Motor Temperature Sensor Missing", 10112, 10113}, true},
    {{"Motor Temperature Sensor Too Hot", 10115, 10116}, true},
    {{"Bridge Brownout", 10049, 10050}, false},
    {{"Bridge Short", 10103, 10104}, true},
    {{"Hall Sensor Missing", 10106, 10107}, true},
    {{"Drive Disabled Due to Missing Hall", 10109, 10110}, true},
    {{"Undervoltage", 10010, 10011}, false},
    {{"Supply Overvoltage", 10061, 10062}, false},
    {{"Unstable Supply Voltage", 10064, 10065}, false},
    {{"Stator Current Limit", 10091, 10092}, false},
    {{"Supply Current Limit", 10094, 10095}, false},
    {{"Fused Sensor Out of Sync", 10088, 10089}, false},
    {{"Remote Sensor Reset", 10052, 10053}, false},
    {{"Remote Sensor Position Overflow", 10058, 10059}, false},
    {{"Missing Differential Drakmor", 10055, 10056}, false},
    {{"Static Brake Disabled", 10100, 10101}, false},
};

// The fault rows of one motor-controller page. The Drakmor page has only the
// rows both pages share, with the remote-sensor overflow row before the
// remote-sensor reset row.
std::vector<FaultRow> MotorFaultRows(bool quellis) {
  std::vector<FaultRow> rows;
  for (const MotorFaultRow& fault : kMotorFaults) {
    // For the Drakmor page this drops the rows marked true and keeps the rest in table order.
    if (fault.quellisOnly && !quellis) continue;
    rows.push_back(fault.row);
  }
  if (!quellis) {
    // Looks for the reset row (10052) directly followed by the overflow row (10058) and swaps
    // them. If a new row is ever put between the two, the test no longer matches and the order
    // stays as in the table. Writing k + 1 < size also covers an empty list, where size - 1 would
    // wrap around.
    for (size_t k = 0; k + 1 < rows.size(); ++k) {
      if (rows[k].live == 10052 && rows[k + 1].live == 10058) {
        std::swap(rows[k], rows[k + 1]);
        break;
      }
    }
  }
  return rows;
}

// The turning direction: the state comes from the invert text, 1 for
// clockwise, 0 for counter-clockwise, -1 (no explanation, nothing moves) for
// any other text, a placeholder left in place included. The two squares over
// the motor's disc turn by one degree every 10 ms.
void InvertStateRule(PageWriter& w) {
  // Positive CSS angles turn clockwise, so state 1 counts up and state 0 counts down. The
  // remainder keeps its sign in JavaScript, so the angle runs 0, -1 and so on to -359 and then
  // back to 0. A full turn takes 360 steps of 10 ms, or 3.6 seconds. The second square stays 45
  // degrees ahead, which gives the pair the outline of an eight-pointed star.
  w.Raw("var invertValue = '");
  w.Id(2031);
  w.Raw("';\n"
        "var invertState = -1;\n"
        "if (invertValue == \"PositiveIsCounterClockwise\") invertState = 0;\n"
        "else if (invertValue == \"PositiveIsClockwise\") invertState = 1;\n"
        "var invertText = document.getElementById(\"invert_text\");\n"
        "if (invertState == -1) {\n"
        "  if (invertText != null) invertText.innerHTML = \"\";\n"
        "} else {\n"
        "  var angle = 0;\n"
        "  var square1 = document.getElementById(\"square-1\");\n"
        "  var square2 = document.getElementById(\"square-2\");\n"
        "  setInterval(function () {\n"
        "    if (square1 != null) square1.style.transform = \"rotate(\" + angle + \"deg)\";\n"
        "    if (square2 != null) square2.style.transform = \"rotate(\" + (angle + 45) + \"deg)\";\n"
        "    angle = (invertState == 1 ? angle + 1 : angle - 1) % 360;\n"
        "  }, 10);\n"
        "  var invertLink = \"<a href=\\\"");
  // As with the change log link, this address sits inside a script string and must be free of
  // quotes and backslashes.
  w.Raw(kMotorInvertDocs);
  w.Raw("\\\" target=\\\"_blank\\\">the motor invert docs</a>\";\n"
        "  var invertExplanation = (invertState == 1)\n"
        "    ? \"Skarn is inverted, which means it will rotate clockwise when outputting a positive duty cycle. "
        "This is as seen from the front of the motor, see \"\n"
        "    : \"Skarn is not inverted, which means it will rotate counter-clockwise when outputting a positive duty "
        "cycle. This is as seen from the front of the motor, see \";\n"
        "  if (invertText != null) invertText.innerHTML = invertExplanation + invertLink + \".\";\n"
        "}\n");
}

// The Drakmor page, and with `quellis` the Quellis page: one body, in which
// the Quellis page names the connected motor, takes its feedback device from
// its own signal, has no rotor offset and adds the external motor's and its
// sensors' rows and faults.
PageDescription MotorControllerPage(bool quellis) {
  // The elements named here, such as invert_text, the two squares, the lamp boxes and the range
  // cell, are the ones the script helpers at the end look up. Moving or renaming one means
  // checking the matching helper.
  PageWriter w;
  w.Head("Drakmor", StyleSet::Motor);
  w.OpeningBlock(true, false);

  w.Heading("h2", "Invert State");
  w.ValueParagraph("Invert State: ", 2031);
  w.Raw("<!-- Invert state is completely handled by javascript -->\n"
        "<p id=\"invert_text\"></p>\n"
        "<div id=\"osprin-body\"><div id=\"square-1\"> </div><div id=\"square-2\"> </div></div>\n");
  w.LedSection(2);

  w.Heading("h2", "Motor Status");
  w.TableStart({"Signal", "Value"});
  // Both pages show the same signal here and differ in the label only, unlike the feedback device
  // further down, where the signal differs as well.
  w.Row({quellis ? "Connected Motor" : "Motor Type", 2369});
  w.Row({"Control Mode", 2055});
  w.Row({"Bridge", 2217});
  w.Row({"Duty Cycle", 874});
  w.Row({"Torque Current", 2034});
  w.Row({"Supply Current", 2036});
  w.Row({"Supply Voltage", 2037});
  if (quellis) w.Row({"5V Voltage", 2849});
  w.Row({"Inverted", 2031});
  w.Row({"Motor Output Status", 2085});
  w.TableEnd();

  w.Heading("h2", "Position And Velocity");
  w.TableStart({"Source", "Position", "Velocity"});
  w.Row({"Feedback", 878, 877});
  w.Row({"Rotor", 2042, 2041});
  w.Row({"Sensor", 2240, 2241});
  w.TableEnd();

  w.Heading("h2", "Differential Position And Velocity");
  w.TableStart({});
  w.Row({"Average", 2101, 2100});
  w.Row({"Difference", 2105, 2104});
  w.TableEnd();

  w.Heading("h2", "Peak Output");
  w.TableStart({"Mode", "Forward", "Reverse", "Differential"});
  w.Row({"Duty Cycle", 2164, 2165, 2203});
  w.Row({"Voltage", 2166, 2167, 2204});
  w.Row({"Torque Amps", 2168, 2169, 2205});
  w.TableEnd();

  w.Heading("h2", "Limit Switch");
  w.TableStart({"Signal", "Value", "Set Position on limit", "Value to set position on limit"});
  w.Row({"ForwardLimit", 2029, 2183, 2184});
  w.Row({"ReverseLimit", 2030, 2189, 2190});
  w.TableEnd();

  w.Heading("h2", "Details");
  w.TableStart({"Signal", "Value"});
  w.Row({"System State", 614});
  w.Row({"ZRC Lock", 829});
  w.Row({"Robot Enable", 830});
  w.Row({"Device Enable", 1049});
  w.Row({"Neutral Mode", 2158});
  w.Row({"Feedback Device", quellis ? 2706 : 2174});
  w.Row({"Feedback Device ID", 2175});
  w.Row({"Sensor to Mech Ratio", 2172});
  w.Row({"Rotor to Sensor Ratio", 2173});
  if (quellis) {
    w.Row({"Sensor Phase", 2707});
    w.Row({"Absolute Sensor Offset", 2705});
    // Holds an element id instead of a placeholder. The cell exists only on the Quellis page,
    // which is why AbsSensorRange is called under the same condition.
    w.Raw("<tr><td>Absolute Sensor Range</td><td id=\"abs_sensor_range\"></td></tr>\n");
    w.Row({"Quadrature Edges Per Rotation", 2708});
    w.Row({"Motor Temperature Status", 2056});
    w.Row({"Motor Temperature", 2057});
  } else {
    w.Row({"Rotor Offset", 2171});
  }
  w.Row({"Device Temperature", 2038});
  w.Row({"Processor Temperature", 2039});
  w.Row({"Ancillary Device Temperature", 2343});
  w.TableEnd();

  const auto referenceAndError = [&w](const char* heading, int first) {
    // Reference, reference slope and error of the position and the velocity
    // loop: first, first + 17, first + 2 and one above each for velocity.
    w.Heading("h2", heading);
    w.TableStart({"Name", "Reference", "Reference Slope", "Error"});
    // For first = 2065 the position row shows 2065, 2082 and 2067 and the velocity row 2066, 2083
    // and 2068. The differential table, starting at 2107, follows the same spacing.
    w.Row({"Position", first, first + 17, first + 2});
    w.Row({"Velocity", first + 1, first + 18, first + 3});
    w.TableEnd();
  };
  const auto output = [&w](const char* heading, int feedForward, int proportional, int integrated, int derivative,
                           int total) {
    // One row per output unit, each term's signal one above the row before.
    w.Heading("h2", heading);
    w.TableStart({"Name", "Feed Forward", "Proportional Out", "Integrated Accum", "Derivative Out", "Total Out"});
    const char* const names[] = {"Percent Supply", "Motor Voltage", "Torque Current"};
    for (int k = 0; k < 3; ++k) {
      // The row index is added to every term. In "PID Output" the last row, k = 2, shows 2054,
      // 2074, 2051, 2077 and 2080. The order of the names therefore has to follow the order of the
      // signals.
      w.Row({names[k], feedForward + k, proportional + k, integrated + k, derivative + k, total + k});
    }
    w.TableEnd();
  };
  referenceAndError("PID Reference and Error", 2065);
  output("PID Output", 2052, 2072, 2049, 2075, 2078);
  referenceAndError("Differential PID Reference and Error", 2107);
  output("Differential PID Output", 2096, 2114, 2093, 2117, 2120);

  // The vector is a temporary that lives until the call returns, which is long enough because
  // FaultSection writes the rows out at once.
  w.FaultSection(MotorFaultRows(quellis));
  w.ClosingBlock();
  w.Raw("</body>\n");

  w.ScriptStart();
  w.LedAnimation(2);
  w.FaultsRule();
  InvertStateRule(w);
  if (quellis) w.AbsSensorRange();
  w.ScriptEnd();
  w.PageEnd();
  return w.Take();
}

}  // namespace

// "Device Name" becomes <!--[Device Name]-->. The form is that of an HTML comment, so a
// placeholder left in the mark-up shows nothing in a browser. Code that fills the template has to
// look for exactly this spelling.
std::string PlaceholderOf(std::string_view key) {
  std::string text = "<!--[";
  text.append(key);
  text.append("]-->");
  return text;
}

// Numeric ids take the same form: 829 becomes <!--[829]-->. A key made of digits only would
// therefore be indistinguishable from an id.
std::string PlaceholderOf(uint16_t id) { return PlaceholderOf(std::to_string(id)); }

// Appends the pieces in order with no separators between them. For a key the text field holds the
// name to wrap, for a literal the mark-up itself, so the kind decides how the same field is read.
std::string BuildPageTemplate(const PageDescription& page) {
  std::string text;
  for (const PagePiece& piece : page) {
    switch (piece.kind) {
      case PagePiece::Kind::Literal: text.append(piece.text); break;
      case PagePiece::Kind::Id: text.append(PlaceholderOf(piece.id)); break;
      case PagePiece::Kind::Key: text.append(PlaceholderOf(piece.text)); break;
    }
  }
  return text;
}

namespace {

// All templates in one object, built together on first use (the load-time
// initialiser) in the order of the members, and released together at unload
// in the reverse order, behind a single exit handler; the release is reported
// as an unload step.
struct SelfTestPageSet {
  // Copying is deleted so that only the one static object exists and its destructor reports a
  // single unload step.
  SelfTestPageSet() = default;
  SelfTestPageSet(const SelfTestPageSet&) = delete;
  SelfTestPageSet& operator=(const SelfTestPageSet&) = delete;
  // The body runs before the members are destroyed, so the step is noted while the strings still
  // exist.
  ~SelfTestPageSet() { runtime::NoteUnloadStep("self-test pages"); }

  // The initialisers run in declaration order. If one throws, the strings already built are
  // released, and the next call of Pages tries the construction again.
  std::string bms = BuildPageTemplate(BmsPage());
  std::string encorix = BuildPageTemplate(EncorixPage());
  std::string pinnix = BuildPageTemplate(PinnixPage());
  std::string lumetra = BuildPageTemplate(LumetraPage());
  std::string auklin2 = BuildPageTemplate(Auklin2Page());
  std::string drakmor = BuildPageTemplate(MotorControllerPage(false));
  std::string quellis = BuildPageTemplate(MotorControllerPage(true));
};

// The language guarantees that a function-local static is built once, even when several threads
// arrive together; the others wait until it is complete. After that the set is const and only
// read.
const SelfTestPageSet& Pages() {
  static const SelfTestPageSet pages;
  return pages;
}

}  // namespace

// The getters return references into the static set, valid until it is destroyed at unload. The
// first call of any of them builds the templates of all models, not just its own.
const std::string& BmsSelfTestPage() { return Pages().bms; }
const std::string& EncorixSelfTestPage() { return Pages().encorix; }
const std::string& PinnixSelfTestPage() { return Pages().pinnix; }
const std::string& LumetraSelfTestPage() { return Pages().lumetra; }
const std::string& Auklin2SelfTestPage() { return Pages().auklin2; }
const std::string& DrakmorSelfTestPage() { return Pages().drakmor; }
const std::string& QuellisSelfTestPage() { return Pages().quellis; }

// Lets a caller pay for the construction at a chosen moment. Repeated calls do nothing more, since
// the set already exists.
void BuildSelfTestPages() { Pages(); }

// A null out is rejected first. After that the output is cleared before the name is looked up, so
// an unknown model leaves an empty string and not old content. For the same reason modelName must
// not be a view into *out.
StatusCode GetSelfTestTemplate(std::string_view modelName, std::string* out) {
  if (out == nullptr) return StatusCode::InvalidParamValue;
  out->clear();
  // Zero is none of the codes below, so a name for which the lookup leaves the value untouched
  // ends in the default branch with InvalidHandle.
  int32_t modelCode = 0;
  tarvane6::utils::ModelCodeFromName(modelName, &modelCode);
  const std::string* page = nullptr;
  switch (modelCode) {
    case 2: page = &DrakmorSelfTestPage(); break;
    case 261: page = &EncorixSelfTestPage(); break;
    case 527: page = &BmsSelfTestPage(); break;
    case 789: page = &Auklin2SelfTestPage(); break;
    case 1026: page = &QuellisSelfTestPage(); break;
    case 1290: page = &LumetraSelfTestPage(); break;
    case 1547: page = &PinnixSelfTestPage(); break;
    default: return StatusCode::InvalidHandle;
  }
  *out = *page;
  return StatusCode::OK;
}

// Works character by character in a single pass, so the ampersands it writes are not escaped
// again: a<b & c becomes a&lt;b &amp; c. Other bytes, multi-byte UTF-8 included, pass unchanged.
// The reserved size is only a lower bound, and the string grows when something is escaped.
std::string EscapeMarkup(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': escaped.append("&amp;"); break;
      case '<': escaped.append("&lt;"); break;
      case '>': escaped.append("&gt;"); break;
      case '"': escaped.append("&quot;"); break;
      case '\'': escaped.append("&#39;"); break;
      default: escaped.push_back(c); break;
    }
  }
  return escaped;
}

// The result is an object keyed by placeholder name, and ordered_json keeps the rows in the order
// of the list below. All names are supplied for every model, even where a page has no place for
// one, such as the serial number on the BMS page.
nlohmann::ordered_json NamedSelfTestRows(const NamedSelfTestTexts& texts) {
  nlohmann::ordered_json rows = nlohmann::ordered_json::object();
  // Holds pointers to the caller's strings to avoid copying them; they are read before the
  // function returns.
  const std::pair<const char*, const std::string*> named[] = {
      {"Device Name", &texts.deviceName},           {"CAN Bus Info", &texts.canBusInfo},
      {"Build-Info", &texts.buildInfo},             {"Firmware Version", &texts.firmwareVersion},
      {"Tarvane Version", &texts.tarvaneVersion}, {"Serial No", &texts.serialNo}};
  for (const auto& [key, text] : named) {
    // The list of pairs that each start with a string makes the JSON library build an object with
    // the members Units and Value, not an array. The text is escaped because these keys stand in
    // the page mark-up, where a device name such as A<1> would otherwise be read as a tag.
    rows[key] = nlohmann::ordered_json{{"Units", ""}, {"Value", EscapeMarkup(*text)}};
  }
  return rows;
}

}  // namespace qorv::tarvane::diagnostics

// The settings reading of the file source, file sink, directory watcher and
// Materialize nodes under the settings probe: every props key each reads (with the
// default it applies), read before any input row is taken and any file opened, and
// the refusals of their settings, given before the end of the reading.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "nodes/settings_probe_support.hpp"
#include "support/temp_folder.hpp"

namespace kx {
namespace file_settings_test {

using test::NodeRunSetup;
using test::ProbeRun;
using test::probe;
using test::probe_ended;
using test::readings_json;
using test::TempFolder;

// Uses "path" as the column because that is the default the nodes ask with for pathField when
// their path comes from the flow.
Row path_row(std::string path) { return test::text_row({{"path", Value(std::move(path))}}); }

// Lists what a CSV source with a fixed path asks for: each key with the defaults it was read with,
// as text even for counts and flags. "fields" has an empty list because it is read without a
// default. Sources that get their files another way read slightly different keys, so their cases
// below spell out their own lists.
constexpr const char* kSourceCsvProps = R"({"binaryEncoding":["base64"],"commentChar":[""],"delimiter":[","],
  "encoding":["utf-8"],"escapeChar":["\\"],"fields":[],"format":["csv"],"glob":[""],"hasHeader":["true"],
  "jsonPath":["$"],"jsonStructure":["object"],"limit":["0"],"maxDepth":["1000"],"maxSharedStringsMb":["256"],
  "maxSheetCells":["100000000"],"maxValueMB":["256"],"path":[""],"pathSource":["static"],"quoteChar":["\""],
  "sheetName":[""],"skipRows":["0"],"startRow":["1"]})";

// Several setups would go wrong if the node began its work early: folders that don't exist, a
// broken state file, a row without the directory field. Each must still get to the end of its
// reading, which shows that no setting is read after the work has begun.
TEST(FileSettings, EachKindReadsItsSettingsBeforeAnyRowOrFile) {
  TempFolder tmp;
  // Only named here and not created, so a sink that made its output folder too soon is caught by
  // the exists check after the loop.
  const std::string missing = tmp / "absent";
  // A state file that cannot be read as one: opening the store would refuse it.
  tmp.write("broken.json", "{not json");
  struct Case {
    const char* what;
    // Holds the node kind, its props, its top-level config and its input rows, in that order.
    NodeRunSetup setup;
    // Shows the defaults asked with, not the values in force. The tsv case still lists "csv" for
    // format, but a tab for delimiter, because the format had been read by then and decides that
    // default. Which keys are read depends on other settings too: a glob means `path` is not asked
    // for, and pathSource "flow" replaces both with pathField.
    const char* props;   // key -> defaults applied
    // The source asks for `fields` here as well as in the props, and the sink asks for
    // `inputFields`. The watcher and materialize read nothing at this level.
    const char* config;  // top-level config keys read
  } cases[] = {
      {"file source, two parameter rows waiting on its input",
       {"source_file", Json{{"path", missing + "/in.csv"}}, Json::object(),
        std::vector<Row>{path_row("a"), path_row("b")}},
       kSourceCsvProps, R"({"fields":[]})"},
      {"file source on a glob whose folder is missing",
       {"source_file", Json{{"glob", missing + "/*.csv"}, {"format", "tsv"}}, Json::object(), std::nullopt},
       R"({"binaryEncoding":["base64"],"commentChar":[""],"delimiter":["\t"],"encoding":["utf-8"],"escapeChar":["\\"],
           "fields":[],"format":["csv"],"glob":[""],"hasHeader":["true"],"jsonPath":["$"],"jsonStructure":["object"],
           "limit":["0"],"maxDepth":["1000"],"maxSharedStringsMb":["256"],"maxSheetCells":["100000000"],
           "maxValueMB":["256"],"pathSource":["static"],"quoteChar":["\""],"sheetName":[""],"skipRows":["0"],
           "startRow":["1"]})",
       R"({"fields":[]})"},
      {"file source, paths from the flow",
       {"source_file", Json{{"pathSource", "flow"}, {"escapeChar", ""}}, Json::object(),
        std::vector<Row>{path_row(missing + "/in.csv")}},
       R"({"binaryEncoding":["base64"],"commentChar":[""],"delimiter":[","],"encoding":["utf-8"],"escapeChar":[""],
           "fields":[],"format":["csv"],"hasHeader":["true"],"jsonPath":["$"],"jsonStructure":["object"],"limit":["0"],
           "maxDepth":["1000"],"maxSharedStringsMb":["256"],"maxSheetCells":["100000000"],"maxValueMB":["256"],
           "pathField":["path"],"pathSource":["static"],"quoteChar":["\""],"sheetName":[""],"skipRows":["0"],
           "startRow":["1"]})",
       R"({"fields":[]})"},
      {"file sink into a folder that does not exist",
       {"sink_file", Json{{"path", missing + "/out.csv"}}, Json::object(), std::vector<Row>{}},
       R"({"appendIntervalMs":["1000"],"delimiter":[","],"encoding":["utf-8"],"fileColumns":[""],"format":["csv"],
           "headerStyle":["bold"],"jsonIndent":["none"],"jsonStructure":["array"],"lineEnding":["lf"],"mode":["overwrite"],
           "outputMode":["signal"],"partition":["none"],"path":[""],"postCommand":[""],"quoteChar":["\""],
           "rawEncoding":["text"],"rawField":["content"],"sheetName":["Sheet1"],"webhookUrl":[""],"writeHeader":["true"],
           "writeMode2":["rows"]})",
       R"({"inputFields":[]})"},
      {"directory watcher with a state file it cannot read",
       {"dir_watcher", Json{{"directory", tmp.path.string()}, {"dedupMode", "path"}, {"dedupStore", "file"},
                            {"dedupFile", "broken.json"}},
        Json::object(), std::nullopt},
       R"({"dedupFile":[".kestrel_dw_state.json"],"dedupMode":["none"],"dedupStore":["memory"],"directory":[""],
           "events":["all"],"limit":["0"],"maxAgeMin":["0"],"minSize":["0"],"mode":["scan"],"pathSource":["static"],
           "pattern":["*"],"recursive":["false"],"sortBy":["name"],"sortDir":["asc"]})",
       "{}"},
      {"directory watcher in one-shot watch mode, the directory from a row without it",
       {"dir_watcher", Json{{"pathSource", "flow"}, {"mode", "watch"}}, Json::object(),
        std::vector<Row>{test::text_row({{"other", Value(std::string("x"))}})}},
       R"({"debounceMs":["300"],"dedupMode":["none"],"events":["all"],"limit":["0"],"maxAgeMin":["0"],"minSize":["0"],
           "mode":["scan"],"pathField":["path"],"pathSource":["static"],"pattern":["*"],"recursive":["false"],
           "sortBy":["name"],"sortDir":["asc"],"stabilityMs":["0"],"submode":["oneshot"],"watchTimeoutSec":["300"]})",
       "{}"},
      {"materialize",
       {"materialize", Json{{"matName", "m"}}, Json::object(), std::vector<Row>{path_row("a")}},
       R"({"keyField":[""],"matMode":["passthrough"],"matName":[""],"maxRows":["0"],"onDuplicate":["all"],
           "onOverflow":["error"]})",
       "{}"},
  };
  // Not const, because the setup is moved into the probe. The label and the expected texts stay
  // usable afterwards.
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProbeRun p = probe(std::move(c.setup));
    // Without a completed reading there is nothing to compare, so this case is left and the
    // remaining ones still run.
    if (!probe_ended(p, "")) continue;
    // Both sides are compared as parsed JSON, so the layout of the raw strings doesn't matter. A
    // key that is read but not listed fails just like one that is listed but not read, so a new
    // setting in one of these nodes must be added to its list here.
    EXPECT_EQ(readings_json(p.reading.props), Json::parse(c.props));
    EXPECT_EQ(readings_json(p.reading.config), Json::parse(c.config));
  }
  // Nothing was opened or created.
  EXPECT_FALSE(std::filesystem::exists(missing));
  // The file written above must be the only entry: an output or a new state file left in this
  // folder by one of the runs would show up.
  EXPECT_EQ(tmp.entries(), std::vector<std::string>{"broken.json"});
}

// What a user can leave unset or wrong is refused before the reading ends, with the
// node's start text; the probe then sees no end of the reading.
TEST(FileSettings, RefusalsComeBeforeTheEndOfTheReading) {
  // An input that is present but has no rows, used for the sink and materialize cases; the source
  // and watcher cases pass std::nullopt instead.
  const std::vector<Row> none;
  // Refusals are given in full, starting with node kind and id, so rewording a message in a node
  // means rewording it here. Names of choices are matched with their case: "Path" is refused as a
  // deduplication mode, while the watcher case in the test above runs with "path".
  struct Case {
    NodeRunSetup setup;
    const char* refusal;
  } cases[] = {
      {{"source_file", Json::object(), Json::object(), std::nullopt}, "source_file n1: no file path configured"},
      {{"source_file", Json{{"path", "${NOPE}/a.csv"}}, Json::object(), std::nullopt},
       "source_file n1: the path '${NOPE}/a.csv' uses ${NOPE}, but no variable with that name is set (lane "
       "variables, shared variables of the project, or the active profile)"},
      {{"source_file", Json{{"glob", "/data/s*/x.csv"}}, Json::object(), std::nullopt},
       "source_file n1: glob '/data/s*/x.csv': wildcards are allowed only in the file name, not in the directory"},
      {{"source_file", Json{{"pathSource", "lane_var"}}, Json::object(), std::nullopt},
       "source_file n1: path source is a lane variable, but no variable is selected"},
      {{"source_file", Json{{"pathSource", "lane_var"}, {"laneVarName", "IN"}}, Json::object(), std::nullopt},
       "source_file n1: lane variable 'IN' is not set"},
      {{"source_file", Json{{"pathSource", "flow"}}, Json::object(), std::nullopt},
       "source_file n1: path source is the incoming flow, but no row arrived (field 'path')"},
      {{"source_file", Json{{"path", "a.parquet"}, {"format", "parquet"}}, Json::object(), std::nullopt},
       "source_file n1: format 'parquet' is not available — choose CSV, TSV, Excel, JSON, JSON Lines, XML, text, "
       "binary or PDF (binary)"},
      {{"sink_file", Json::object(), Json::object(), none}, "sink_file n1: output file path not specified."},
      {{"sink_file", Json{{"path", "${OUT}/a.csv"}}, Json::object(), none},
       "sink_file n1: the path '${OUT}/a.csv' uses ${OUT}, but no variable with that name is set (lane variables, "
       "shared variables of the project, or the active profile)"},
      {{"sink_file", Json{{"path", "a.csv"}, {"partition", "field"}}, Json::object(), none},
       "sink_file n1: partition by field: choose the partition field"},
      {{"sink_file", Json{{"path", "a.csv"}, {"partition", "size"}}, Json::object(), none},
       "sink_file n1: partition by size: set the maximum file size (MB)"},
      {{"dir_watcher", Json::object(), Json::object(), std::nullopt}, "dir_watcher n1: directory not configured"},
      {{"dir_watcher", Json{{"pathSource", "flow"}}, Json::object(), std::nullopt},
       "dir_watcher n1: the directory comes from the incoming flow, but no row arrived (field 'path')"},
      {{"dir_watcher", Json{{"directory", "/data"}, {"dedupMode", "Path"}}, Json::object(), std::nullopt},
       "dir_watcher n1: unknown deduplication 'Path'"},
      {{"materialize", Json{{"onDuplicate", "first"}}, Json::object(), none},
       "materialize n1: unknown duplicate policy 'first'"},
  };
  for (Case& c : cases) {
    // These cases have no label of their own, so the expected refusal marks which one failed.
    SCOPED_TRACE(c.refusal);
    // The result is not used, since a refused reading leaves no full list of keys to compare.
    probe_ended(probe(std::move(c.setup)), c.refusal);
  }
}

// A reading that ends in a refusal still hands the probe what it took up to there.
TEST(FileSettings, ARefusalHandsOverWhatTheReadingTook) {
  // "x" is not a number, so the size counts as not set and the refusal is the one an absent key
  // gets. The key still has to be read to find that out, and so it belongs in the readings.
  ProbeRun run = probe({"sink_file", Json{{"path", "a.csv"}, {"partition", "size"}, {"partitionMaxMb", "x"}},
                        Json::object(), std::vector<Row>{}});
  // probe_ended gives true only for a reading that reached its end. The expected refusal therefore
  // comes back as false, and the negation leads into the checks.
  if (!probe_ended(run, "sink_file n1: partition by size: set the maximum file size (MB)")) {
    const Json props = readings_json(run.reading.props);
    // Just the two keys behind the refusal are looked for, without their defaults. Other keys may
    // have been read by then, and the order among them stays free to change.
    EXPECT_TRUE(props.contains("partition")) << props.dump();
    EXPECT_TRUE(props.contains("partitionMaxMb")) << props.dump();
  }
}

}  // namespace file_settings_test
}  // namespace kx

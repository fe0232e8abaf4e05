// The config documents of the config routes, on both roads: the schema road
// (element-list images through a config description document) and the config
// group road (the previous-format images of the config group aggregates).
//
// The first input byte picks the road and the model text, the second what is
// converted:
//  0: the rest as a raw config image, converted to JSON and, when that
//     succeeds, back to bytes;
//  1: the rest as JSON text, parsed as the setconfig route parses it and
//     converted to bytes;
//  2: an upload built from the input along the model's own groups and keys
//     (the document's definitions, or the default config template), with
//     values of any JSON kind, converted to bytes;
//  3: on the config group road, a document converted over an image the
//     device holds (any bytes, any used length), as the setconfig route saves
//     it: the held image's own document, an upload built as in 2, or JSON
//     text. The document alone decides whether it is refused, and the image
//     then has the size the conversion without a held image gives; the held
//     image's own document leaves its bytes as they were (see
//     RewrittenOverHeld); and the document read from the result, saved over
//     it, leaves every byte of it.
// A failed conversion leaves the image untouched. A raw image read through
// JSON and back, and an image that an upload made, come back as the same
// bytes, apart from the fields whose conversion loses bits.
// On the schema road the first trip also keeps every element the document
// describes: an integer or floating-point marker keeps its raw value (a NaN
// stays a NaN), a boolean marker gives 1 for any raw value but 0.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "configs/default_config_templates.hpp"
#include "diagnostics/config2/config_group_choice.hpp"
#include "diagnostics/config_byte_array.hpp"
#include "diagnostics/configdocs/config_schema_road.hpp"

namespace {

using nlohmann::json;
using qorv::tarvane::diagnostics::config2::ConfigByteArray;
namespace config2 = qorv::tarvane::diagnostics::config2;

// The aggregate a model text picks on the config group road.
enum class Aggregate { kNone, kBrisant, kOmbrel, kDrakmor, kEncorix, kAuklin, kLanterix };

struct Model {
  bool schema;
  const char* text;  // lower case, as the routes pass it
  Aggregate aggregate;
};

// The texts the two choices know, a few with more around them, and one each
// that fits nothing.
constexpr std::array<Model, 18> kModels = {{
    {true, "battery management system", Aggregate::kNone},
    {true, "auklin 2 vers. s", Aggregate::kNone},
    {true, "auklin 2 vers. h", Aggregate::kNone},
    {true, "encorix vers. h", Aggregate::kNone},
    {true, "drakmor vers. 1.2", Aggregate::kNone},
    {true, "quellis", Aggregate::kNone},
    {true, "skarn ev", Aggregate::kNone},
    {true, "encorix battery management system", Aggregate::kNone},
    {true, "nothing known", Aggregate::kNone},
    {false, "brisant", Aggregate::kBrisant},
    {false, "ombrel vers. 2", Aggregate::kOmbrel},
    {false, "drakmor", Aggregate::kDrakmor},
    {false, "quellis vers. a", Aggregate::kDrakmor},
    {false, "encorix", Aggregate::kEncorix},
    {false, "auklin", Aggregate::kAuklin},
    {false, "lanterix", Aggregate::kLanterix},
    {false, "drakmor ombrel", Aggregate::kDrakmor},
    {false, "", Aggregate::kNone},
}};

// Image words of the config group road that do not come back as they were
// from a trip through JSON: the kind word, which the image's writer sets;
// fields whose conversion to JSON loses bits (a bool reads any non-zero word
// as true, an inverted flag any non-zero word as false, fractions of 1023 are
// clamped and rounded, ramp words become rounded seconds, unit texts are
// shortened and expanded); fields the model's template has no group for; and
// words no member owns, which the writer zeroes.
struct LossyWords {
  Aggregate aggregate;
  size_t offset;
  size_t bytes;
  const char* what;
};
constexpr bool Motor(Aggregate a) {
  return a == Aggregate::kBrisant || a == Aggregate::kOmbrel || a == Aggregate::kDrakmor;
}
constexpr LossyWords kLossyWords[] = {
    {Aggregate::kBrisant, 24, 4, "Forward Soft Limit Enable"},
    {Aggregate::kBrisant, 28, 4, "Reverse Soft Limit Enable"},
    {Aggregate::kBrisant, 32, 4, "Peak Forward Output"},
    {Aggregate::kBrisant, 36, 4, "Nominal Forward Output"},
    {Aggregate::kBrisant, 40, 4, "Peak Reverse Output"},
    {Aggregate::kBrisant, 44, 4, "Nominal Reverse Output"},
    {Aggregate::kBrisant, 124, 4, "Open Loop Ramp"},
    {Aggregate::kBrisant, 128, 4, "Closed Loop Ramp"},
    {Aggregate::kBrisant, 132, 4, "Neutral Deadband"},
    {Aggregate::kBrisant, 164, 4, "Peak Output (slot 0)"},
    {Aggregate::kBrisant, 200, 4, "Peak Output (slot 1)"},
    {Aggregate::kBrisant, 236, 4, "Peak Output (slot 2)"},
    {Aggregate::kBrisant, 272, 4, "Peak Output (slot 3)"},
    {Aggregate::kBrisant, 280, 4, "PID 1 Polarity"},
    {Aggregate::kBrisant, 312, 4, "Trajectory Interpolation Enable"},
    {Aggregate::kBrisant, 316, 4, "Feedback Not Continuous"},
    {Aggregate::kBrisant, 320, 4, "Neutral If Missing Remote Sensor Dur Closed Loop"},
    {Aggregate::kBrisant, 324, 4, "Clear Pos On Forward Limit"},
    {Aggregate::kBrisant, 328, 4, "Clear Pos On Reverse Limit"},
    {Aggregate::kBrisant, 332, 4, "Clear Pos On Quad Index"},
    {Aggregate::kBrisant, 336, 4, "Neutral If Missing Remote Limit Switch"},
    {Aggregate::kBrisant, 340, 4, "Neutral If Missing Remote Soft Limit"},
    // The Ombrel template has no "Current Limit" group.
    {Aggregate::kOmbrel, 112, 12, "Peak Current Limit, Peak Current Duration, Continuous Current Limit"},
    {Aggregate::kDrakmor, 356, 4, "SupplyCurrentLimitGroup enable"},
    {Aggregate::kDrakmor, 372, 4, "StatorCurrentLimitGroup enable"},
    {Aggregate::kDrakmor, 376, 16, "(no member)"},
    {Aggregate::kEncorix, 12, 4, "sensor direction"},
    {Aggregate::kEncorix, 36, 8, "stored unit text"},
    // The previous-generation Auklin IMU has no config template: its document
    // holds no group, so none of its fields comes back.
    {Aggregate::kAuklin, 4, 124, "(every field)"},
    {Aggregate::kLanterix, 20, 4, "disable LEDs when LOS"},
    {Aggregate::kLanterix, 24, 4, "disable status LED when active"},
    {Aggregate::kLanterix, 32, 4, "V5 enabled"},
};

bool Lossy(Aggregate aggregate, size_t offset) {
  if (offset < 4) return true;  // the kind word
  for (const LossyWords& words : kLossyWords) {
    // The three motor-controller aggregates share the members of the first rows.
    const bool applies = words.aggregate == aggregate || (words.aggregate == Aggregate::kBrisant && Motor(aggregate));
    if (applies && offset >= words.offset && offset < words.offset + words.bytes) return true;
  }
  return false;
}

// Bytes of a held image that its own document, saved over it, still changes:
// the kind word, which the writer sets, and a Drakmor's quadrature-index word,
// which it always writes 0 (its document carries no such value). Every other
// word keeps its bytes, also one out of its field's range: it reads as the
// value that is saved.
bool RewrittenOverHeld(Aggregate aggregate, size_t offset) {
  return offset < 4 || (aggregate == Aggregate::kDrakmor && offset >= 332 && offset < 336);
}

int ToJson(const Model& model, const ConfigByteArray& image, json& out) {
  return model.schema ? static_cast<int>(config2::SchemaBytesToJson(model.text, image, out))
                      : config2::ConfigBytesToJson(model.text, image, out);
}

int ToBytes(const Model& model, const json& upload, ConfigByteArray& image) {
  return model.schema ? static_cast<int>(config2::SchemaJsonToBytes(model.text, upload, image))
                      : config2::JsonToConfigBytes(model.text, upload, image);
}

// The models of the config group road, by the first input byte in mode 3.
const Model& GroupRoadModel(uint8_t pick) {
  static const std::vector<const Model*> models = [] {
    std::vector<const Model*> kept;
    for (const Model& model : kModels) {
      if (!model.schema) kept.push_back(&model);
    }
    return kept;
  }();
  return *models[pick % models.size()];
}

bool Same(const ConfigByteArray& a, const ConfigByteArray& b) {
  return a.count == b.count && std::memcmp(a.data, b.data, sizeof a.data) == 0;
}

// An image whose every byte differs from what a conversion writes first.
void Prefill(ConfigByteArray& image) {
  std::memset(image.data, 0xA7, sizeof image.data);
  image.count = -77;
}

uint32_t Word(const uint8_t* at) { return uint32_t{at[0]} | uint32_t{at[1]} << 8 | uint32_t{at[2]} << 16 | uint32_t{at[3]} << 24; }

// The first element of each id in the first `count` bytes of an element list.
std::map<uint16_t, uint32_t> Elements(const ConfigByteArray& image) {
  std::map<uint16_t, uint32_t> elements;
  const int32_t count = std::min<int32_t>(image.count, static_cast<int32_t>(sizeof image.data));
  for (int32_t at = 4; at + 6 <= count; at += 6) {
    const auto id = static_cast<uint16_t>(image.data[at] | image.data[at + 1] << 8);
    elements.try_emplace(id, Word(image.data + at + 2));
  }
  return elements;
}

// The "Format" marker of every config the document describes, by id.
std::map<uint16_t, json::value_t> Markers(const json& document) {
  std::map<uint16_t, json::value_t> markers;
  for (const json& group : document.at("Configs")) {
    for (const json& entry : group.at("Definitions")) {
      markers.emplace(static_cast<uint16_t>(entry.at("Number").get<int64_t>()), entry.at("Format").type());
    }
  }
  return markers;
}

// An image that a conversion made reads through JSON and back to itself.
void CheckStable(const Model& model, const ConfigByteArray& image) {
  json document;
  const int read = ToJson(model, image, document);
  if (read != 0) __builtin_trap();  // an image the library wrote must read
  (void)document.dump(-1, ' ', false, json::error_handler_t::replace);
  if (!model.schema && document.is_null()) {
    if (model.aggregate != Aggregate::kAuklin) __builtin_trap();
    return;  // no template: nothing comes back
  }
  ConfigByteArray again;
  Prefill(again);
  const int written = ToBytes(model, document, again);
  if (written != 0) {
    // An image that holds no config of the document reads as groups without
    // values, which upload nothing.
    if (model.schema && written == -1002 && image.count == 4) return;
    __builtin_trap();
  }
  // On the schema road exactly; on the config group road apart from the
  // lossy words.
  if (!Same(again, image) && !model.schema) {
    for (int32_t at = 0; at < image.count; ++at) {
      if (again.data[at] != image.data[at] && !Lossy(model.aggregate, static_cast<size_t>(at))) __builtin_trap();
    }
  } else if (!Same(again, image)) {
    __builtin_trap();
  }
}

// The first trip of a raw element list on the schema road.
void CheckSchemaTrip(const Model& model, const ConfigByteArray& raw, const ConfigByteArray& image) {
  const json* document = config2::SelectConfigSchema(model.text);
  if (document == nullptr) __builtin_trap();
  const std::map<uint16_t, json::value_t> markers = Markers(*document);
  const std::map<uint16_t, uint32_t> before = Elements(raw);
  // Ids ascending, one element each, each described by the document.
  if (image.count < 4 || (image.count - 4) % 6 != 0 || image.data[0] != 13) __builtin_trap();
  int previous = -1;
  for (int32_t at = 4; at + 6 <= image.count; at += 6) {
    const int id = image.data[at] | image.data[at + 1] << 8;
    if (id <= previous || markers.count(static_cast<uint16_t>(id)) == 0) __builtin_trap();
    previous = id;
  }
  const std::map<uint16_t, uint32_t> after = Elements(image);
  for (const auto& [id, marker] : markers) {
    const auto was = before.find(id);
    const auto is = after.find(id);
    if (was == before.end()) {
      if (is != after.end()) __builtin_trap();  // a config the image did not hold
      continue;
    }
    if (is == after.end()) __builtin_trap();  // a config went missing
    switch (marker) {
      case json::value_t::boolean:
        if (is->second != (was->second != 0 ? 1u : 0u)) __builtin_trap();
        break;
      case json::value_t::number_integer:
        if (is->second != was->second) __builtin_trap();
        break;
      case json::value_t::number_float: {
        float a, b;
        std::memcpy(&a, &was->second, 4);
        std::memcpy(&b, &is->second, 4);
        if (std::isnan(a) ? !std::isnan(b) : is->second != was->second) __builtin_trap();
        break;
      }
      default:
        break;
    }
  }
}

// A JSON value of any kind; mostly the kinds the configs take.
json AnyValue(FuzzedDataProvider& in, int depth = 0) {
  switch (in.ConsumeIntegralInRange(0, 9)) {
    case 0:
    case 1:
      return in.ConsumeBool();
    case 2:
      return in.ConsumeIntegral<int32_t>();
    case 3:
      return in.ConsumeIntegral<int64_t>();
    case 4:
      return in.ConsumeIntegral<uint64_t>();
    case 5:
      return in.ConsumeFloatingPoint<double>();
    case 6:
      return in.ConsumeIntegralInRange<int64_t>(-1100, 1100) / 4.0;
    case 7:
      return in.ConsumeRandomLengthString(12);
    case 8:
      return nullptr;
    default: {
      json nested = in.ConsumeBool() ? json::array() : json::object();
      if (depth < 2) {
        const int n = in.ConsumeIntegralInRange(0, 3);
        for (int i = 0; i < n; ++i) {
          if (nested.is_array()) {
            nested.push_back(AnyValue(in, depth + 1));
          } else {
            nested[in.ConsumeRandomLengthString(8)] = AnyValue(in, depth + 1);
          }
        }
      }
      return nested;
    }
  }
}

// An upload along the model's groups: each group of the document or template
// in or out, its keys in or out, each key's value of any kind.
json BuildUpload(const Model& model, FuzzedDataProvider& in) {
  static const json kNoGroups = json::array();
  json templ;
  const json* groups = &kNoGroups;
  if (model.schema) {
    if (const json* document = config2::SelectConfigSchema(model.text)) groups = &document->at("Configs");
  } else {
    qorv::tarvane::config2::DefaultConfigTemplate(templ, model.text);
    groups = &templ.at("Configs");
  }
  json upload = {{"Configs", json::array()}};
  for (const json& group : *groups) {
    if (!in.ConsumeBool()) continue;
    json entry = json::object();
    for (const char* key : {"Name", "Type", "Description", "Ordinal", "Sort"}) {
      if (group.contains(key)) entry[key] = group[key];
    }
    if (in.ConsumeIntegralInRange(0, 15) == 0) entry["Ordinal"] = AnyValue(in);
    json values = json::object();
    if (model.schema) {
      for (const json& definition : group.at("Definitions")) {
        if (in.ConsumeBool()) values[definition.at("Name").get<std::string>()] = AnyValue(in);
      }
    } else if (group.contains("Values") && group.at("Values").is_object()) {
      for (const auto& [key, value] : group.at("Values").items()) {
        // Mostly a value of the template's own kind.
        values[key] = in.ConsumeBool() ? value : AnyValue(in);
      }
    }
    entry["Values"] = in.ConsumeIntegralInRange(0, 15) == 0 ? AnyValue(in) : values;
    upload["Configs"].push_back(std::move(entry));
  }
  return upload;
}

// A document as the desktop tool posts back what a route showed: through its
// text. One with a text that is no UTF-8 (a unit text of any bytes) stays as
// it is: the route's reply shows such a text replaced, which is another text.
json ThroughText(const json& document) {
  try {
    return json::parse(document.dump());
  } catch (const json::type_error&) {
    return document;
  }
}

// Mode 3: a document saved over the image the device holds.
void SaveOverHeld(const Model& model, FuzzedDataProvider& in) {
  const int source = in.ConsumeIntegralInRange(0, 2);
  const bool anyCount = in.ConsumeIntegralInRange(0, 7) == 0;
  ConfigByteArray held;
  const std::vector<uint8_t> bytes = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, sizeof held.data));
  std::memset(held.data, 0, sizeof held.data);
  if (!bytes.empty()) std::memcpy(held.data, bytes.data(), bytes.size());
  held.count = anyCount ? in.ConsumeIntegral<int32_t>() : static_cast<int32_t>(bytes.size());

  json upload;
  if (source == 0) {
    json document;
    if (config2::ConfigBytesToJson(model.text, held, document) != 0 || document.is_null()) return;
    upload = ThroughText(document);
  } else if (source == 1) {
    upload = BuildUpload(model, in);
  } else {
    const std::string text = in.ConsumeRemainingBytesAsString();
    try {
      upload = json::parse(text);
    } catch (const json::exception&) {
      return;
    }
  }

  ConfigByteArray alone;
  Prefill(alone);
  const int refused = config2::JsonToConfigBytes(model.text, upload, alone);
  ConfigByteArray image;
  Prefill(image);
  const ConfigByteArray untouched = image;
  const json copy = upload;
  const int status = config2::JsonToConfigBytes(model.text, upload, held, image);
  if (status != refused) __builtin_trap();
  if (status != 0) {
    if (!Same(image, untouched)) __builtin_trap();
    return;
  }
  if (upload != copy) __builtin_trap();  // the upload is only read
  if (image.count != alone.count) __builtin_trap();
  if (source == 0) {
    const int32_t kept = std::min(image.count, std::clamp<int32_t>(held.count, 0, sizeof held.data));
    for (int32_t at = 0; at < kept; ++at) {
      if (image.data[at] != held.data[at] && !RewrittenOverHeld(model.aggregate, static_cast<size_t>(at))) {
        __builtin_trap();
      }
    }
  }
  json shown;
  if (ToJson(model, image, shown) != 0) __builtin_trap();  // an image the library wrote must read
  if (shown.is_null()) {
    if (model.aggregate != Aggregate::kAuklin) __builtin_trap();
    return;  // no template: no document to save
  }
  ConfigByteArray again;
  Prefill(again);
  if (config2::JsonToConfigBytes(model.text, ThroughText(shown), image, again) != 0) __builtin_trap();
  if (!Same(again, image)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int mode = data[1] % 4;
  if (mode == 3) {
    FuzzedDataProvider in(data + 2, size - 2);
    SaveOverHeld(GroupRoadModel(data[0]), in);
    return 0;
  }
  const Model& model = kModels[data[0] % kModels.size()];
  data += 2;
  size -= 2;

  if (mode == 0) {
    ConfigByteArray raw;
    const size_t copied = std::min(size, sizeof raw.data);
    std::memcpy(raw.data, data, copied);
    raw.count = static_cast<int32_t>(copied);
    json document;
    if (ToJson(model, raw, document) != 0) {
      if (!document.is_null()) __builtin_trap();  // a failed conversion leaves the JSON untouched
      return 0;
    }
    (void)document.dump(-1, ' ', false, json::error_handler_t::replace);
    // A model without a config template (the previous-generation Auklin IMU)
    // reads as no document at all: nothing to upload.
    if (!model.schema && document.is_null()) return 0;
    ConfigByteArray image;
    Prefill(image);
    const ConfigByteArray untouched = image;
    const int status = ToBytes(model, document, image);
    if (status != 0) {
      if (!Same(image, untouched)) __builtin_trap();
      // A document the library made uploads, unless the image held none of
      // the document's configs (its groups then have no values).
      if (!model.schema || status != -1002) __builtin_trap();
      const std::map<uint16_t, json::value_t> markers = Markers(*config2::SelectConfigSchema(model.text));
      for (const auto& [id, value] : Elements(raw)) {
        if (markers.count(id) != 0) __builtin_trap();
      }
      return 0;
    }
    if (model.schema) {
      CheckSchemaTrip(model, raw, image);
    } else {
      // The image's words come back, apart from the lossy ones.
      for (int32_t at = 0; at < image.count; ++at) {
        if (image.data[at] != raw.data[at] && !Lossy(model.aggregate, static_cast<size_t>(at))) __builtin_trap();
      }
    }
    return 0;
  }

  json upload;
  if (mode == 1) {
    try {
      upload = json::parse(reinterpret_cast<const char*>(data), reinterpret_cast<const char*>(data) + size);
    } catch (const json::exception&) {
      return 0;  // the route refuses text that does not parse (a number out of range too)
    }
  } else {
    FuzzedDataProvider in(data, size);
    upload = BuildUpload(model, in);
  }
  ConfigByteArray image;
  Prefill(image);
  const ConfigByteArray untouched = image;
  const json copy = upload;
  if (ToBytes(model, upload, image) != 0) {
    if (!Same(image, untouched)) __builtin_trap();  // a refused upload leaves the image
    return 0;
  }
  if (upload != copy) __builtin_trap();  // the upload is only read
  if (image.count < 0 || image.count > static_cast<int32_t>(sizeof image.data)) __builtin_trap();
  CheckStable(model, image);
  return 0;
}

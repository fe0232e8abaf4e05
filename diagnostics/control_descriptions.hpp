// The control description document of the "getcontrols" route: per control
// mode of a device's model its summary, whether it needs the Nexivo adapter,
// and its parameters with their units, type and limits. The modes and the
// parameter types are those of control by name; the texts are kept here.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include <nlohmann/json.hpp>

namespace qorv::tarvane::diagnostics {

// The texts of one parameter; null where the member is absent.
struct ControlParamText {
  const char* name;
  const char* units;  // "" without a unit
  const char* min;
  const char* max;
  const char* fallback;  // "Default"
};

// The texts of one control mode.
struct ControlModeText {
  const char* name;
  const char* summary;  // UTF-8
  bool requiresNexivo;
  bool onQuellis;  // part of the Quellis document
  std::span<const ControlParamText> params;
};

// The 37 modes of the full document, in document order.
std::span<const ControlModeText> ControlModeTexts();

// The document of a model code: the full one (Drakmor), the one without the
// modes a Quellis lacks, an empty object for the sensors; null for any other code.
nlohmann::json ControlsDocument(int32_t modelCode);

// "getcontrols": "Controls" = the document of the model. 0; InvalidModel
// (and null) for a model name without a code; NoControls (and null) for a
// code without a document.
int GetControlsDescription(std::string_view model, nlohmann::json& reply);

}  // namespace qorv::tarvane::diagnostics

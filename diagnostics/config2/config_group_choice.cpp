#include "diagnostics/config2/config_group_choice.hpp"

#include "diagnostics/config2/drakmor_group.hpp"
#include "diagnostics/config2/encorix_group.hpp"
#include "diagnostics/config2/lanterix_auklin_groups.hpp"
#include "diagnostics/config2/motor_controller_group.hpp"
#include "tarvane/status_code.hpp"

namespace qorv::tarvane::diagnostics::config2 {
namespace {

// One aggregate of each kind, every field zero, for one conversion.
struct Aggregates {
  MotorControllerGroup motorController;
  DrakmorGroup drakmor;
  EncorixGroup encorix;
  AuklinIMUGroup auklinIMU;
  LanterixGroup lanterix;
};

// The aggregate for a model text, by the first family literal the text holds,
// in this order: "brisant", "drakmor" or "quellis", "ombrel", "encorix",
// "auklin", "lanterix". Nothing for a text that holds none of them.
IConfigGroup* ChooseConfigGroup(Aggregates& aggregates, std::string_view model) {
  const auto holds = [model](std::string_view literal) { return model.find(literal) != std::string_view::npos; };
  if (holds("brisant")) return &aggregates.motorController;
  if (holds("drakmor") || holds("quellis")) return &aggregates.drakmor;
  if (holds("ombrel")) return &aggregates.motorController;
  if (holds("encorix")) return &aggregates.encorix;
  if (holds("auklin")) return &aggregates.auklinIMU;
  if (holds("lanterix")) return &aggregates.lanterix;
  return nullptr;
}

}  // namespace

namespace {

// The document's image: over `held` when given, else from the values alone.
int DocumentToBytes(std::string_view model, const nlohmann::json& document, const ConfigByteArray* held,
                    ConfigByteArray& image) {
  Aggregates aggregates;
  IConfigGroup* const group = ChooseConfigGroup(aggregates, model);
  if (group == nullptr) return StatusCode::InvalidModel;
  if (held != nullptr) {
    if (const int status = group->FromBytes(*held); status != 0) return status;
  }
  if (const int status = group->FromJson(document); status != 0) return status;
  if (held != nullptr) {
    image = *held;
  } else {
    image.count = 0;  // every byte from the values alone
  }
  return group->ToBytes(image);
}

}  // namespace

int JsonToConfigBytes(std::string_view model, const nlohmann::json& document, ConfigByteArray& image) {
  return DocumentToBytes(model, document, nullptr, image);
}

int JsonToConfigBytes(std::string_view model, const nlohmann::json& document, const ConfigByteArray& held,
                      ConfigByteArray& image) {
  return DocumentToBytes(model, document, &held, image);
}

int ConfigBytesToJson(std::string_view model, const ConfigByteArray& image, nlohmann::json& document) {
  Aggregates aggregates;
  IConfigGroup* const group = ChooseConfigGroup(aggregates, model);
  if (group == nullptr) return StatusCode::InvalidModel;
  if (const int status = group->FromBytes(image); status != 0) return status;
  return group->ToJson(model, document);
}

}  // namespace qorv::tarvane::diagnostics::config2

#include "diagnostics/config2/config_group_choice.hpp"

#include <memory>

#include "diagnostics/config2/motor_controller_group.hpp"
#include "tarvane/status_code.hpp"

namespace qorv::tarvane::diagnostics::config2 {
namespace {

// The aggregate for a model text, by the first family literal the text holds,
// in this order: "brisant", "drakmor" or "quellis", "ombrel", "encorix",
// "auklin", "lanterix". Nothing when the family has no aggregate here.
std::unique_ptr<IConfigGroup> ChooseConfigGroup(std::string_view model) {
  const auto holds = [model](std::string_view literal) { return model.find(literal) != std::string_view::npos; };
  if (holds("brisant")) return std::make_unique<MotorControllerGroup>();
  // The Drakmor's previous image has no aggregate yet; a Drakmor text must not
  // fall through to the Ombrel test below.
  if (holds("drakmor") || holds("quellis")) return nullptr;
  if (holds("ombrel")) return std::make_unique<MotorControllerGroup>();
  return nullptr;
}

}  // namespace

int JsonToConfigBytes(std::string_view model, const nlohmann::json& document, ConfigByteArray& image) {
  const auto group = ChooseConfigGroup(model);
  if (group == nullptr) return StatusCode::InvalidModel;
  if (const int status = group->FromJson(document); status != 0) return status;
  return group->ToBytes(image);
}

int ConfigBytesToJson(std::string_view model, const ConfigByteArray& image, nlohmann::json& document) {
  const auto group = ChooseConfigGroup(model);
  if (group == nullptr) return StatusCode::InvalidModel;
  if (const int status = group->FromBytes(image); status != 0) return status;
  return group->ToJson(model, document);
}

}  // namespace qorv::tarvane::diagnostics::config2

/*
 * Answers the firmware requests for a device by finding an image, handing it to the device
 * interface and describing the outcome in the JSON reply. A named upload is tried first, then the
 * body of a finished POST, and the first image found decides the result. Progress queries read the
 * state that the device interface shares between connections.
 */
#include "diagnostics/firmware_routes.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include "diagnostics/json_server.hpp"
#include "diagnostics/request_support.hpp"
#include "tarvane/status_code.hpp"

namespace qorv::tarvane::diagnostics {

namespace {

// Path and Size are empty strings here, whereas the other upgrade replies give Size as a number.
int AlreadyUpdating(nlohmann::json& reply) {
  reply["UpdateMessage"] = "Already Firmware Updating";
  reply["Path"] = "";
  reply["Size"] = "";
  return StatusCode::TaskIsBusy;
}

}  // namespace

int FieldUpgradeRoute(QorvDeviceInterface& devices, const QorvDeviceInterface::DeviceDescriptor& device,
                      const std::string& file, HttpRequestState* post, const threading::ManualEvent& cancel,
                      nlohmann::json& reply) {
  int percent = 0;
  bool inProgress = false;
  devices.GetUpdateProgress(percent, inProgress);
  // An early answer that avoids reading or decoding an image in vain. It reserves nothing: another
  // connection can still start an upgrade after it, which is why the status of UpdateFirmware is
  // checked for TaskIsBusy too.
  if (inProgress) return AlreadyUpdating(reply);
  // Without a name, the directory uploads go to (made afresh: connection
  // threads read none of the statics the unload destroys); a name the
  // upload-name rule refuses resolves to nothing and is never opened.
  const std::string path = file.empty() ? UploadDirectoryPath() : ResolveUploadPath(file);
  std::string message;
  if (!file.empty()) {
    // A named file that cannot be read is not an error by itself: control falls through to the
    // POST body, and to NoKzmFile if there is none. The vector lives until the upgrade call has
    // returned.
    if (std::optional<std::vector<uint8_t>> bytes = ReadUploadFile(path)) {
      const auto size = static_cast<uint32_t>(bytes->size());
      const int status = devices.UpdateFirmware(device, bytes->data(), size, message, cancel);
      if (status == StatusCode::TaskIsBusy) return AlreadyUpdating(reply);  // another upgrade came first
      reply["UpdateMessage"] = message;
      reply["Path"] = path;
      reply["Size"] = size;
      return status;
    }
  }
  if (post != nullptr && post->contentLength != 0) {
    const uint8_t* payload = DecodePostPayload(*post);
    // A null payload is reported as more than one file, and nothing is written to the device.
    if (payload == nullptr) {
      reply["UpdateMessage"] = "More than one file was uploaded";
      reply["Path"] = path;
      reply["Size"] = post->contentLength;
      return StatusCode::MoreThanOneFile;
    }
    // Never more than the payload decoded to.
    const uint32_t count = std::min(post->decodedSize, post->contentLength);
    // With 3000 decoded bytes and a contentLength of 4000, count is 3000, while Size below reports
    // 4000.
    const int status = devices.UpdateFirmware(device, payload, count, message, cancel);
    if (status == StatusCode::TaskIsBusy) return AlreadyUpdating(reply);
    reply["UpdateMessage"] = message;
    reply["Path"] = path;
    reply["Size"] = post->contentLength;
    return status;
  }
  reply["UpdateMessage"] = "No KZM to flash";
  reply["Path"] = path;
  reply["Size"] = 0;
  return StatusCode::NoKzmFile;
}

int UpdateProgressRoute(const QorvDeviceInterface& devices, nlohmann::json& reply) {
  int percent = 0;
  bool inProgress = false;
  devices.GetUpdateProgress(percent, inProgress);
  reply["Progress"] = percent;
  return inProgress ? static_cast<int>(StatusCode::OK) : static_cast<int>(StatusCode::NotUpdating);
}

int FirmwareRoute(const DiagRequest& request, QorvDeviceInterface& devices,
                  const QorvDeviceInterface::DeviceDescriptor& device, const threading::ManualEvent& cancel) {
  nlohmann::json& reply = *request.reply;
  // Every action other than "progress" is treated as an upgrade, so the dispatcher must send only
  // these two here.
  if (request.action == "progress") return UpdateProgressRoute(devices, reply);
  const auto file = request.parameters.find("file");
  // A POST still being received is passed as null, so a partial body is never decoded or flashed.
  HttpRequestState* post = request.postComplete ? request.connection : nullptr;
  // A missing "file" parameter becomes an empty name, which skips the upload directory and leaves
  // the POST body as the only source.
  return FieldUpgradeRoute(devices, device, file != request.parameters.end() ? file->second : std::string(), post,
                           cancel, reply);
}

}  // namespace qorv::tarvane::diagnostics

// The POST body of the config routes "setconfig" and "setconfigv2": arbitrary
// bytes as the uploaded JSON text (sent Base64-encoded, as the desktop tool
// sends it, or taken as the raw payload, to try the Base64 decoding too),
// through the route's real handler for one of the device models, in both JSON
// forms and, for the document form, with and without a config schema.
//
// The device has no config-image capability, so a document that converts ends
// at the write with FeatureNotSupported and nothing goes on a bus: no device
// answer is waited for. The interface is made once, its poll thread stopped.
//
// Input: the upload's bytes from the front; one byte from the back chooses
// route, form and encoding, one more the model (and a byte more the announced
// decoded size when that is not the upload's own).
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "diagnostics/config_routes.hpp"
#include "diagnostics/device_interface.hpp"
#include "diagnostics/http_request_state.hpp"
#include "fuzz/fuzz_transport.hpp"  // the routes' objects link a transport; nothing of it runs
#include "tarvane/status_code.hpp"

namespace {

using nlohmann::json;
using qorv::tarvane::StatusCode;
using qorv::tarvane::diagnostics::ConfigForm;
using qorv::tarvane::diagnostics::HttpRequestState;
using qorv::tarvane::diagnostics::ParamMap;
using qorv::tarvane::diagnostics::QorvDeviceInterface;
using qorv::tarvane::diagnostics::SetConfigRoute;

constexpr const char* kBus = "FUZZ";
constexpr uint32_t kDeviceId = 0x0204FC05;  // a device of type 2, number 5

// The model texts the converters choose their document or group by, and one they know nothing of.
constexpr const char* kModels[] = {
    "Quellis", "Drakmor", "Brisant", "Ombrel", "Encorix", "Auklin", "Auklin 2", "Auklin 2 vers. S",
    "Lanterix", "Battery Management System", "Skarn EV", "Nothing known",
};

void Require(bool holds) {
  if (!holds) __builtin_trap();
}

std::string Base64(const std::string& bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const uint32_t v = uint32_t{uint8_t(bytes[i])} << 16 | uint32_t{uint8_t(bytes[i + 1])} << 8 | uint8_t(bytes[i + 2]);
    for (int shift = 18; shift >= 0; shift -= 6) out += kAlphabet[(v >> shift) & 63];
  }
  if (i < bytes.size()) {
    uint32_t v = uint32_t{uint8_t(bytes[i])} << 16;
    if (i + 1 < bytes.size()) v |= uint32_t{uint8_t(bytes[i + 1])} << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

struct Bench {
  QorvDeviceInterface devices;
  QorvDeviceInterface::DeviceDescriptor device;
  Bench() {
    QorvDeviceInterface::DeviceRecord* record = devices.GetOrCreateDeviceRecord(kBus, kDeviceId, kDeviceId);
    if (record == nullptr) __builtin_trap();
    std::snprintf(record->descriptor.busName, sizeof record->descriptor.busName, "%s", kBus);
    device = record->descriptor;
    devices.StopPollThread();  // no bus to poll; nothing runs beside the input
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Bench* bench = new Bench;  // lives to the end of the process, as the server's does
  FuzzedDataProvider provider(data, size);
  const uint8_t choice = provider.ConsumeIntegral<uint8_t>();
  const char* model = kModels[provider.ConsumeIntegral<uint8_t>() % std::size(kModels)];
  const bool description = (choice & 1) != 0;
  const bool raw = (choice & 8) != 0;
  const bool ownSize = (choice & 16) == 0;
  const uint32_t announced = ownSize ? 0 : provider.ConsumeIntegral<uint16_t>();
  const std::string upload = provider.ConsumeRemainingBytesAsString();

  QorvDeviceInterface::DeviceDescriptor device = bench->device;
  std::snprintf(device.model, sizeof device.model, "%s", model);
  device.hasConfigSchema = (choice & 2) != 0;
  device.configSchemaVariant = (choice & 4) != 0;

  // The connection's state as a completed POST leaves it.
  HttpRequestState post;
  const std::string payload = raw ? upload : Base64(upload);
  post.payload.assign(payload.begin(), payload.end());
  post.received = 0;
  post.contentLength = static_cast<uint32_t>(payload.size());
  post.decodedSize = ownSize ? static_cast<uint32_t>(upload.size()) : announced;

  json reply = json::object();
  const int status = SetConfigRoute(bench->devices, device, model, ParamMap{}, &post,
                                    description ? ConfigForm::kDescription : ConfigForm::kDocument, reply);
  // Nothing is written to a device without the config-image capability.
  Require(status != StatusCode::OK);
  Require(post.contentLength <= payload.size());
  if (payload.empty()) {
    Require(status == StatusCode::NoConfigs && !reply.contains("Device"));
  } else if (!raw && ownSize) {
    // The upload is the whole text: a refused one is shown as it came, or as
    // null when it is no JSON (a number too large for a double is no parse
    // error but another failure of the parser).
    json parsed;
    try {
      parsed = json::parse(upload);
    } catch (const json::parse_error&) {
      Require(status == StatusCode::InvalidJson && reply.at("Device").is_null());
      parsed = json::value_t::discarded;
    } catch (const json::exception&) {
      Require(status == StatusCode::GeneralError && reply.at("Device").is_null());
      parsed = json::value_t::discarded;
    }
    if (!parsed.is_discarded()) Require(reply.at("Device") == parsed);
  } else {
    Require(reply.contains("Device"));
  }
  // The answer is sent as the server writes it.
  (void)reply.dump(-1, ' ', false, json::error_handler_t::replace);
  return 0;
}

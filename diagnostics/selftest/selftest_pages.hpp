// The self-test page templates that the desktop tool shows as a device's
// decorated self-test, and the named rows of the values that fill them.
//
// A template is fixed HTML in which each value stands as the comment
// "<!--[" key "]-->": a status-signal id in decimal, or one of the six named
// keys. The templates are built once at load (BuildSelfTestPages, from the
// load-time initialiser list) and are only read afterwards, so any number of
// threads may read them without a lock.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "tarvane/status_code.hpp"

namespace qorv::tarvane::diagnostics {

// One piece of a page description: a literal copied unchanged, a signal id
// written as a placeholder, or a named key written as a placeholder.
struct PagePiece {
  enum class Kind : uint8_t { Literal, Id, Key };
  Kind kind = Kind::Literal;
  std::string text;  // the literal or the named key
  uint16_t id = 0;   // the signal id
};

using PageDescription = std::vector<PagePiece>;

// The placeholder of a key.
std::string PlaceholderOf(std::string_view key);
// The placeholder of a signal id, in the decimal form the values route uses
// for its member names.
std::string PlaceholderOf(uint16_t id);

// The template text of a page description.
std::string BuildPageTemplate(const PageDescription& page);

// The templates, all built on the first use of any of them and kept until
// unload, where they go after the diagnostics server's threads have stopped.
const std::string& BmsSelfTestPage();
const std::string& EncorixSelfTestPage();
const std::string& PinnixSelfTestPage();
const std::string& LumetraSelfTestPage();
const std::string& Auklin2SelfTestPage();
const std::string& DrakmorSelfTestPage();
// The Quellis page; its title, like the Drakmor page's, names the Drakmor.
const std::string& QuellisSelfTestPage();

// Load-time initialiser: builds every template, in the order they are
// released in reverse at unload.
void BuildSelfTestPages();

// The template of the device whose model name is `modelName` into *out:
// 0 for a model code that has a page, else InvalidHandle with *out empty.
// Takes no lock and sends nothing on the bus.
StatusCode GetSelfTestTemplate(std::string_view modelName, std::string* out);

// `text` with & < > " ' written as HTML character references, so that a text
// pasted into a page shows as text and never as markup.
std::string EscapeMarkup(std::string_view text);

// The texts of the six named rows of the values route.
struct NamedSelfTestTexts {
  std::string deviceName;
  std::string canBusInfo;
  std::string buildInfo;
  std::string firmwareVersion;
  std::string tarvaneVersion;
  std::string serialNo;
};

// The six named rows, in the values route's order ("Device Name",
// "CAN Bus Info", "Build-Info", "Firmware Version", "Tarvane Version",
// "Serial No"), each {"Units": "", "Value": escaped text}.
nlohmann::ordered_json NamedSelfTestRows(const NamedSelfTestTexts& texts);

}  // namespace qorv::tarvane::diagnostics

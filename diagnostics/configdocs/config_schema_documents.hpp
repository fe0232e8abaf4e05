// The built-in config description documents of the devices that keep their
// configs as a flat list of (config id, 32-bit raw value) elements. Each names
// the device's configs, groups them for display, and types every value by the
// JSON kind of its "Format" marker.
//
// A document is one object whose only key "Configs" holds the groups; a group
// has "Name", "Type", "Description", "Ordinal", "Sort" and "Definitions"; an
// entry has "Name", "Descripion" (spelt so), "Format" and "Number". Markers,
// numbers, ordinals and sort keys are signed JSON integers (never unsigned).
//
// Each document is built once, on its first use; the library's load-time
// initialisers make that first use while it loads, so the documents exist
// before any request and never change afterwards: any thread may read them
// without a lock. They are destroyed when the library unloads, in reverse
// order of construction.
#pragma once

#include <nlohmann/json.hpp>

namespace qorv::tarvane::diagnostics::config2 {

// Drakmor motor controller (the Quellis included): 18 groups, 90 entries.
const nlohmann::json& GetDrakmorConfigDescription();
// Encorix magnetic encoder: 2 groups, 5 entries.
const nlohmann::json& GetEncorixConfigDescription();
// Battery management system: 5 groups, 27 entries.
const nlohmann::json& GetBmsConfigDescription();
// Auklin 2, config ids 800 to 832: 4 groups, 11 entries.
const nlohmann::json& GetBuiltinDescriptionA();
// Auklin 2 "vers. s", config ids 916 to 966 and 822, 823: the same groups and
// entries as the first, with other numbers.
const nlohmann::json& GetBuiltinDescriptionB();
// Skarn EV motor controller: 5 groups, 23 entries.
const nlohmann::json& GetSkarnEvConfigSchema();

}  // namespace qorv::tarvane::diagnostics::config2

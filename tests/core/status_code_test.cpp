/*
 * Checks the table of status codes and the C functions that copy its texts into a caller's buffer.
 * The definition list is expanded into a plain array of codes, and each one is looked up again
 * through StatusCode. Codes outside the table must give fixed placeholder texts. The copy tests
 * fill the buffer with 'x' first, so the bytes a call leaves alone can be told from those it
 * writes.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "tarvane/status_code.hpp"
#include "tarvane/tarvane.h"

using qorv::tarvane::StatusCode;

namespace {

// The macro keeps only the code of each entry. It must be defined before the list is included, and
// is undefined afterwards so that the definition reaches no further.
constexpr int32_t kAllCodes[] = {
#define TARVANE_STATUS(name, code, description) code,
#include "tarvane/status_codes.def"
#undef TARVANE_STATUS
};

TEST(StatusCode, TableHasEveryCodeOnceAndNamesItsOwnDefaults) {
  std::set<int32_t> unique(std::begin(kAllCodes), std::end(kAllCodes));
  // The array counts entries and the set counts distinct values, so the two equal sizes show that
  // no code is listed twice. Adding a code means raising both numbers.
  EXPECT_EQ(std::size(kAllCodes), 177u);
  EXPECT_EQ(unique.size(), 177u);
  int nameOnly = 0;
  for (int32_t code : kAllCodes) {
    const StatusCode status(code);
    EXPECT_STRNE(status.GetName(), "Could not find name for StatusCode") << code;
    // Counts entries whose description just repeats the name, as 1010 does. One side is made a
    // std::string because comparing two char pointers would compare addresses.
    if (std::string(status.GetName()) == status.GetDescription()) ++nameOnly;
  }
  EXPECT_EQ(nameOnly, 76);
}

TEST(StatusCode, KnownAndUnknownCodes) {
  struct Case {
    int32_t code;
    const char* name;
    const char* description;
  };
  // The sign is part of the lookup: 1202 is in the table, while -1202 gets the placeholders.
  const Case cases[] = {
      {0, "OK", "No Error"},
      {1010, "PulseWidthSensorNotPresent", "PulseWidthSensorNotPresent"},
      {1202, "SimDeviceAlreadyExists", "SimDeviceAlreadyExists"},
      {-1002, "InvalidParamValue", "An invalid argument was passed into the function/VI, such as a null pointer."},
      {-1300, "GEN_PORT_ERROR", "GEN_PORT_ERROR"},
      {-10012, "SignalLookupFailed",
       "Failed to lookup signal properties.  This can happen if the fimware is too new and supports signals that "
       "older APIs do not support."},
      {-122, "Could not find name for StatusCode", "Could not find description for StatusCode"},
      {1, "Could not find name for StatusCode", "Could not find description for StatusCode"},
      {-1302, "Could not find name for StatusCode", "Could not find description for StatusCode"},
      {-1350, "Could not find name for StatusCode", "Could not find description for StatusCode"},
      {-1399, "Could not find name for StatusCode", "Could not find description for StatusCode"},
      {-1202, "Could not find name for StatusCode", "Could not find description for StatusCode"},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(StatusCode(c.code).GetName(), c.name) << c.code;
    EXPECT_STREQ(StatusCode(c.code).GetDescription(), c.description) << c.code;
  }
  EXPECT_EQ(static_cast<int32_t>(StatusCode::InvalidParamValue), -1002);
  EXPECT_TRUE(StatusCode(1000).IsWarning());
  EXPECT_TRUE(StatusCode(-1).IsError());
}

TEST(StatusCode, StatusStringCopiesTheNameWithinCapacity) {
  char buf[8];
  std::memset(buf, 'x', sizeof buf);
  EXPECT_EQ(c_qorv_tarvane_get_status_string(-1003, buf, 4), buf);
  // Capacity 4 holds three characters and the NUL, and bytes 4 to 7 keep their 'x'. memcmp looks
  // beyond the NUL, where a string comparison would stop.
  EXPECT_EQ(std::memcmp(buf, "RxT\0xxxx", 8), 0);

  std::memset(buf, 'x', sizeof buf);
  c_qorv_tarvane_get_status_string(-1003, buf, 1);
  EXPECT_EQ(std::memcmp(buf, "\0xxxxxxx", 8), 0);

  std::memset(buf, 'x', sizeof buf);
  c_qorv_tarvane_get_status_string(-1003, buf, 0);
  EXPECT_EQ(std::memcmp(buf, "xxxxxxxx", 8), 0);

  char big[64];
  c_qorv_tarvane_get_status_string(-1002, big, sizeof big);
  EXPECT_STREQ(big, "InvalidParamValue");
  EXPECT_EQ(c_qorv_tarvane_get_status_string(-1002, nullptr, 8), nullptr);
}

TEST(StatusCode, ShortDescriptionCopiesTheDescriptionAndLeavesTheRest) {
  char buf[10];
  std::memset(buf, 'x', sizeof buf);
  EXPECT_EQ(c_Logger_GetShortDescription(-1001, buf, 6), buf);
  EXPECT_EQ(std::memcmp(buf, "Could\0xxxx", 10), 0);

  // Capacity 1 writes nothing here, not even a NUL, unlike c_qorv_tarvane_get_status_string above.
  // The negative value must not turn into a huge unsigned size.
  for (int32_t capacity : {1, 0, -5}) {
    std::memset(buf, 'x', sizeof buf);
    c_Logger_GetShortDescription(-1001, buf, capacity);
    EXPECT_EQ(std::memcmp(buf, "xxxxxxxxxx", 10), 0) << capacity;
  }

  char big[128];
  c_Logger_GetShortDescription(-1002, big, sizeof big);
  EXPECT_STREQ(big, "An invalid argument was passed into the function/VI, such as a null pointer.");
  c_Logger_GetShortDescription(-1300, big, sizeof big);
  EXPECT_STREQ(big, "GEN_PORT_ERROR");
}

}  // namespace

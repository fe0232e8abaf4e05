// The pieces of a diagnostics request: the query's decoding and parameters,
// the typed lookups, the Base64 payload and the names of uploaded files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "diagnostics/request_support.hpp"
#include "diagnostics/tool_route.hpp"
#include "tests/support/child_test.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace diagnostics = qorv::tarvane::diagnostics;
using diagnostics::ParamMap;
using qorv::tarvane::testing::RunTestInChild;

// An escape needs two characters after the percent sign. "%4" and a lone "%" therefore come
// through unchanged, while "%zz" has its two characters, is consumed, and yields a single zero
// byte because they are not hex digits. Digits count in either case: %6a gives j and %4A gives J.
TEST(RequestSupport, UrlDecode) {
  const struct {
    const char* in;
    // A std::string and not a C string, since the "%zz" case expects a zero byte that a C string
    // would end at.
    std::string out;
  } cases[] = {
      {"a%20b", "a b"}, {"a+b", "a b"}, {"%41%6a%4A", "AjJ"}, {"%zz", std::string(1, '\0')},
      {"%4", "%4"},     {"%", "%"},     {"x%3Dy%26z", "x=y&z"}, {"%FF%FE", "\xFF\xFE"},
  };
  for (const auto& c : cases) EXPECT_EQ(diagnostics::UrlDecode(c.in), c.out) << c.in;
}

// A piece must hold exactly one "=" with text on both sides. "x=a=b" is dropped whole and not cut
// at its first "=", and "flag" has none. Names are case sensitive, so "Action" does not overwrite
// "action", and of two equal names the later value wins: id ends as 2.
TEST(RequestSupport, SplitQueryKeepsOnlyNameValuePairs) {
  const ParamMap params = diagnostics::SplitQuery("action=initcan&x=a=b&flag&empty=&id=1&id=2&=v&Action=x");
  // "empty=" and "=v" are one part each, and ignored.
  const ParamMap expected = {{"action", "initcan"}, {"id", "2"}, {"Action", "x"}};
  EXPECT_EQ(params, expected);
  // A valueless piece leaves what an earlier piece set.
  EXPECT_EQ(diagnostics::SplitQuery("action=initcan&action="), (ParamMap{{"action", "initcan"}}));
  EXPECT_TRUE(diagnostics::SplitQuery("").empty());
}

// The default answers for an absent key only. A key that is present but holds no usable number
// gives 0, so "x7" and "-" give 0 and not 42.
TEST(RequestSupport, TypedLookups) {
  // Digits are read up to the first other character, so "7x" is 7. The 32-bit limits themselves
  // are accepted, while 2147483648, one above the maximum, gives 0 instead of wrapping or being
  // held to the limit.
  const ParamMap params = {{"a", "7x"},  {"b", "-1"},    {"c", "x7"},          {"d", "2147483647"},
                           {"e", "2147483648"}, {"f", "-2147483648"}, {"g", "-"}, {"t", "  TRUEish"},
                           {"u", "tru"}, {"v", "yes"}};
  const struct {
    const char* key;
    int32_t value;
  } ints[] = {{"a", 7}, {"b", -1}, {"c", 0}, {"d", 2147483647}, {"e", 0}, {"f", INT32_MIN}, {"g", 0}, {"absent", 42}};
  for (const auto& c : ints) EXPECT_EQ(diagnostics::GetIntParam(params, c.key, 42), c.value) << c.key;
  // Leading blanks are skipped and the first four letters are compared without regard to case, so
  // "  TRUEish" counts as true.
  EXPECT_TRUE(diagnostics::GetBoolParam(params, "t", false));
  // The default is true here, so a false answer shows that the value was read and refused, not
  // replaced by the default.
  EXPECT_FALSE(diagnostics::GetBoolParam(params, "u", true));
  EXPECT_FALSE(diagnostics::GetBoolParam(params, "v", true));
  EXPECT_TRUE(diagnostics::GetBoolParam(params, "absent", true));
}

// Each character carries 6 bits and only whole bytes are written: "QUI" has 18 bits and gives two
// bytes, "Q" has 6 and gives none. Padding may be absent. Decoding ends at the first character
// outside the alphabet, so the line break in "QUJD\nRA==" leaves just "ABC".
TEST(RequestSupport, DecodeBase64InPlace) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"QUJDRA==", "ABCD"}, {"QUJD", "ABC"}, {"QUI", "AB"}, {"QQ", "A"}, {"Q", ""},
      {"QUJD\nRA==", "ABC"}, {"+/+/", "\xFB\xFF\xBF"}, {"", ""},
  };
  for (const auto& c : cases) {
    std::string buffer = c.in;
    // The length goes in as the encoded size and comes back as the decoded size. The text never
    // grows, as four characters make three bytes, so the same buffer can hold the result.
    uint32_t length = static_cast<uint32_t>(buffer.size());
    diagnostics::DecodeBase64InPlace(reinterpret_cast<uint8_t*>(buffer.data()), length);
    EXPECT_EQ(length, c.out.size()) << c.in;
    EXPECT_EQ(buffer.substr(0, length), c.out) << c.in;
    // The bytes behind the result must be cleared, otherwise the rest of the encoded text would
    // still stand in the buffer.
    EXPECT_EQ(buffer.substr(length), std::string(c.in.size() - length, '\0')) << c.in;
  }
}

TEST(RequestSupport, DecodePostPayloadDecodesOverTheContentLength) {
  diagnostics::HttpRequestState state;
  // A request without a payload gives a null pointer, which callers have to expect.
  EXPECT_EQ(diagnostics::DecodePostPayload(state), nullptr);
  const std::string text = "QUJDRA==";
  state.payload.assign(text.begin(), text.end());
  state.payload.resize(12, 0);
  // The length covers the eight characters and the four zero bytes after them. The decoder stops
  // by itself at the padding, so the result is still 4 bytes.
  state.contentLength = 12;
  ASSERT_EQ(diagnostics::DecodePostPayload(state), state.payload.data());
  EXPECT_EQ(state.contentLength, 4u);
  // The vector keeps its 12 bytes; contentLength alone tells how many of them are decoded data.
  EXPECT_EQ(state.payload, (std::vector<uint8_t>{'A', 'B', 'C', 'D', 0, 0, 0, 0, 0, 0, 0, 0}));
}

// The upload directory is fixed at first use, so each case has a process of its own.
void ExpectChildPasses(const std::string& name, const std::string& tmp) {
  // The child takes its temporary directory from the environment, so the variable has to be set
  // before it starts.
  setenv("TMPDIR", tmp.c_str(), 1);
  const auto child = RunTestInChild(name);
  unsetenv("TMPDIR");
  EXPECT_EQ(child.exitCode, 0) << child.out << child.err;
}

TEST(RequestSupport, UploadNamesStayInsideTheUploadDirectory) {
  qorv::tarvane::testing::TempDir tmp("uploads");
  ExpectChildPasses("RequestSupport.DISABLED_UploadNames", tmp.Path().string());
}

// The DISABLED_ prefix keeps this out of an ordinary run, where the upload directory could already
// be fixed and TMPDIR unset. The test above starts it by name in a child.
TEST(RequestSupport, DISABLED_UploadNames) {
  const std::string& directory = diagnostics::GetUploadDirectory();
  // The path ends in a slash, which is why file names are appended to it directly below.
  ASSERT_EQ(directory, std::string(std::getenv("TMPDIR")) + "/tarvane-uploads-" + std::to_string(geteuid()) + "/");
  struct stat info {};
  ASSERT_EQ(lstat(directory.c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  std::ofstream(directory + "fw.kzm") << "firmware";
  // The link points at a valid upload in the same directory, so its refusal can only come from its
  // being a link.
  ASSERT_EQ(symlink((directory + "fw.kzm").c_str(), (directory + "link.kzm").c_str()), 0);
  ASSERT_EQ(mkdir((directory + "sub").c_str(), 0700), 0);
  EXPECT_EQ(diagnostics::ResolveUploadPath("fw.kzm"), directory + "fw.kzm");
  EXPECT_EQ(diagnostics::ReadUploadFile(directory + "fw.kzm"), (std::vector<uint8_t>{'f', 'i', 'r', 'm', 'w', 'a', 'r', 'e'}));
  // The file does not exist yet: a new name resolves too, so that an upload can be written there.
  EXPECT_EQ(diagnostics::ResolveUploadPath("new-file_1.json"), directory + "new-file_1.json");
  for (const char* name : {"../fw.kzm", "a/b", "/etc/passwd", "C:\\fw.kzm", "link.kzm", "sub", "..", "", "a b",
                           "fw.kzm\n"}) {
    EXPECT_EQ(diagnostics::ResolveUploadPath(name), "") << name;
  }
  // 128 characters is the longest name accepted; 129 is refused, not shortened.
  EXPECT_EQ(diagnostics::ResolveUploadPath(std::string(128, 'a')), directory + std::string(128, 'a'));
  EXPECT_EQ(diagnostics::ResolveUploadPath(std::string(129, 'a')), "");
  // Opening never follows a link.
  EXPECT_FALSE(diagnostics::ReadUploadFile(directory + "link.kzm").has_value());

  // A directory others may write to holds no upload at all.
  ASSERT_EQ(chmod(directory.c_str(), 0702), 0);
  // The same name resolved above, so the directory's mode is checked again on each resolve and not
  // just at first use.
  EXPECT_EQ(diagnostics::ResolveUploadPath("fw.kzm"), "");
  ASSERT_EQ(chmod(directory.c_str(), 0700), 0);
}

TEST(RequestSupport, AnUploadDirectoryThatIsALinkHoldsNoUpload) {
  qorv::tarvane::testing::TempDir tmp("uploads-link");
  ExpectChildPasses("RequestSupport.DISABLED_UploadDirectoryLink", tmp.Path().string());
}

TEST(RequestSupport, DISABLED_UploadDirectoryLink) {
  // Someone else's link in the temporary directory, planted where the upload
  // directory goes, pointing at another private directory of this user.
  const std::string tmp = std::getenv("TMPDIR");
  const std::string elsewhere = tmp + "/elsewhere";
  // Owner and mode are those a real upload directory would have, so nothing but the link can be
  // the reason for the refusal.
  ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
  std::ofstream(elsewhere + "/secret.json") << "{}";
  const std::string directory = diagnostics::UploadDirectoryPath();
  // The trailing slash is cut off because a link cannot be created under a name that ends in one.
  ASSERT_EQ(symlink(elsewhere.c_str(), directory.substr(0, directory.size() - 1).c_str()), 0);
  EXPECT_EQ(diagnostics::ResolveUploadPath("secret.json"), "");
}

}  // namespace

namespace {

// Double quotes group text and are removed, also in the middle of a word, and an empty pair still
// makes an empty argument. A quote left open runs to the end. Single quotes and shell characters
// have no meaning: 'z w' splits at its blank and keeps its quotes.
TEST(RequestSupport, ToolArgumentsSplitAtBlanksWithQuotedParts) {
  using Args = std::vector<std::string>;
  const struct {
    const char* in;
    Args out;
  } cases[] = {
      {"--version", {"--version"}},
      {"a \"b c\" d&e|f>g", {"a", "b c", "d&e|f>g"}},
      {"  a   b  ", {"a", "b"}},
      {"x\"y z\"w", {"xy zw"}},
      {"\"\" a", {"", "a"}},
      {"\"open quote", {"open quote"}},
      {"$(rm) `x` ;y 'z w'", {"$(rm)", "`x`", ";y", "'z", "w'"}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(diagnostics::SplitToolArguments(c.in), c.out) << c.in;
}

}  // namespace

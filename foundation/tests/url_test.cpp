#include "foundation/url.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace {

using fnd::URL;

using Cases = std::vector<std::pair<std::string, std::string>>;

std::shared_ptr<URL> make(std::string_view text, std::shared_ptr<URL> base = nullptr) {
  return URL::URLWithString(text, std::move(base));
}

std::string resolved(std::string_view ref, std::string_view base = "http://a/b/c/d;p?q") {
  auto url = make(ref, make(base));
  return url ? url->absoluteString() : "<null>";
}

// Absolute string of a derived URL, or a marker when the operation yields nothing.
std::string text(const std::shared_ptr<URL>& url) { return url ? url->absoluteString() : "<null>"; }

TEST(URLResolution, NormalExamples) {
  const Cases cases = {
      {"g:h", "g:h"},           {"g", "http://a/b/c/g"},         {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"}, {"/g", "http://a/g"},             {"//g", "http://g"},
      {"?y", "http://a/b/c/d;p?y"}, {"g?y", "http://a/b/c/g?y"},   {"#s", "http://a/b/c/d;p?q#s"},
      {"g#s", "http://a/b/c/g#s"}, {"g?y#s", "http://a/b/c/g?y#s"}, {";x", "http://a/b/c/;x"},
      {"g;x", "http://a/b/c/g;x"}, {"g;x?y#s", "http://a/b/c/g;x?y#s"}, {"", "http://a/b/c/d;p?q"},
      {".", "http://a/b/c/"},    {"./", "http://a/b/c/"},          {"..", "http://a/b/"},
      {"../", "http://a/b/"},    {"../g", "http://a/b/g"},         {"../..", "http://a/"},
      {"../../", "http://a/"},   {"../../g", "http://a/g"},
  };
  for (const auto& [ref, expected] : cases) EXPECT_EQ(resolved(ref), expected) << ref;
}

TEST(URLResolution, AbnormalExamples) {
  const Cases cases = {
      {"../../../g", "http://a/g"},        {"../../../../g", "http://a/g"},   {"/./g", "http://a/g"},
      {"/../g", "http://a/g"},             {"g.", "http://a/b/c/g."},         {".g", "http://a/b/c/.g"},
      {"g..", "http://a/b/c/g.."},         {"..g", "http://a/b/c/..g"},       {"./../g", "http://a/b/g"},
      {"./g/.", "http://a/b/c/g/"},        {"g/./h", "http://a/b/c/g/h"},     {"g/../h", "http://a/b/c/h"},
      {"g;x=1/./y", "http://a/b/c/g;x=1/y"}, {"g;x=1/../y", "http://a/b/c/y"},
      {"g?y/./x", "http://a/b/c/g?y/./x"}, {"g?y/../x", "http://a/b/c/g?y/../x"},
      {"g#s/./x", "http://a/b/c/g#s/./x"}, {"g#s/../x", "http://a/b/c/g#s/../x"}, {"http:g", "http:g"},
  };
  for (const auto& [ref, expected] : cases) EXPECT_EQ(resolved(ref), expected) << ref;
}

TEST(URLResolution, BaseEdges) {
  EXPECT_EQ(resolved("", "http://a/b?q#f"), "http://a/b?q");
  EXPECT_EQ(resolved("g", "http://a"), "http://a/g");
  EXPECT_EQ(resolved("http://x/./y/../z", "http://a/"), "http://x/z");
  EXPECT_EQ(resolved("//x/./y", "https://a/"), "https://x/y");
  EXPECT_EQ(make(""), nullptr);
}

TEST(URLResolution, KeepsRelativeTextAndBase) {
  auto base = make("http://a/b/");
  auto url = make("../g?x", base);
  ASSERT_NE(url, nullptr);
  EXPECT_EQ(url->relativeString(), "../g?x");
  EXPECT_EQ(url->baseURL(), base);
  EXPECT_EQ(url->absoluteString(), "http://a/g?x");
  EXPECT_EQ(url->host(), "a");
  EXPECT_EQ(url->query(), "x");
  auto absolute = url->absoluteURL();
  EXPECT_EQ(absolute->baseURL(), nullptr);
  EXPECT_EQ(absolute->relativeString(), "http://a/g?x");
  EXPECT_TRUE(absolute->isEqual(*make("http://a/g?x")));
}

TEST(URLParsing, RejectsBadCharacters) {
  for (const char* bad : {"http://a/b c", "http://a/\xC3\xA9", "http://a/\x01", "http://a/\x7F", "a\tb", "<a>",
                          "a\"b", "a\\b", "a^b", "a`b", "a{b}", "a|b"}) {
    EXPECT_EQ(make(bad), nullptr) << bad;
  }
  EXPECT_EQ(make("b c", make("http://a/")), nullptr);
}

TEST(URLParsing, RejectsBrokenEscapes) {
  for (const char* bad : {"http://a/%", "http://a/%4", "http://a/%zz", "http://a/%4g", "http://a/?q=%"}) {
    EXPECT_EQ(make(bad), nullptr) << bad;
  }
  EXPECT_NE(make("http://a/%4a%C3%A9"), nullptr);
}

TEST(URLParsing, ValidatesScheme) {
  for (const char* bad : {"1http://a", "ht_tp://a", ":foo", "+a:b", "-a:b"}) EXPECT_EQ(make(bad), nullptr) << bad;
  auto url = make("Urn+X-1.0:isbn:1");
  ASSERT_NE(url, nullptr);
  EXPECT_EQ(url->scheme(), "urn+x-1.0");
  EXPECT_EQ(url->encodedPath(), "isbn:1");
  EXPECT_EQ(make("a/b:c")->scheme(), "");  // a colon after a slash is not a scheme
}

TEST(URLParsing, ValidatesPort) {
  for (const char* bad : {"http://a:80x/", "http://a:-1/", "http://a:65536/", "http://a:99999999999999999999/",
                          "http://[::1]:x/"}) {
    EXPECT_EQ(make(bad), nullptr) << bad;
  }
  EXPECT_EQ(make("//a:70000/", make("http://b/")), nullptr);
  EXPECT_EQ(make("http://a:65535/")->port(), 65535);
  EXPECT_EQ(make("http://a:0/")->port(), 0);
  EXPECT_EQ(make("http://a:/")->port(), std::nullopt);
}

TEST(URLParsing, Components) {
  auto url = make("HTTPS://us%40er:pa%20ss@Example.COM:8443/p/a%20th?q=1#frag");
  ASSERT_NE(url, nullptr);
  EXPECT_EQ(url->absoluteString(), "HTTPS://us%40er:pa%20ss@Example.COM:8443/p/a%20th?q=1#frag");
  EXPECT_EQ(url->scheme(), "https");
  EXPECT_EQ(url->user(), "us@er");
  EXPECT_EQ(url->password(), "pa ss");
  EXPECT_EQ(url->host(), "example.com");
  EXPECT_EQ(url->port(), 8443);
  EXPECT_EQ(url->path(), "/p/a th");
  EXPECT_EQ(url->encodedPath(), "/p/a%20th");
  EXPECT_EQ(url->query(), "q=1");
  EXPECT_EQ(url->fragment(), "frag");
}

TEST(URLParsing, AbsentAndEmptyComponents) {
  auto plain = make("http://a/b");
  EXPECT_EQ(plain->port(), std::nullopt);
  EXPECT_EQ(plain->query(), std::nullopt);
  EXPECT_EQ(plain->fragment(), std::nullopt);
  EXPECT_EQ(plain->user(), "");
  EXPECT_EQ(plain->password(), "");
  auto empty = make("http://u@a/b?#");
  EXPECT_EQ(empty->user(), "u");
  EXPECT_EQ(empty->query(), "");
  EXPECT_EQ(empty->fragment(), "");
  auto relative = make("x/y?z");
  EXPECT_EQ(relative->scheme(), "");
  EXPECT_EQ(relative->host(), "");
  EXPECT_EQ(relative->encodedPath(), "x/y");
}

TEST(URLParsing, IPv6Host) {
  auto url = make("http://[2001:DB8::1]:8080/x");
  ASSERT_NE(url, nullptr);
  EXPECT_EQ(url->host(), "2001:db8::1");
  EXPECT_EQ(url->port(), 8080);
  EXPECT_EQ(make("http://[::1]/")->host(), "::1");
  EXPECT_EQ(make("http://[::1]/")->port(), std::nullopt);
  EXPECT_EQ(make("http://[::1/"), nullptr);
  EXPECT_EQ(make("http://[::1]x/"), nullptr);
}

TEST(URLFile, RoundTripsPaths) {
  for (const char* path : {"/tmp/a b/c.txt", "/tmp/caf\xC3\xA9", "/tmp/100%", "/tmp/q?#x", "/tmp/%20", "/"}) {
    auto url = URL::fileURLWithPath(path);
    ASSERT_NE(url, nullptr);
    EXPECT_TRUE(url->isFileURL());
    EXPECT_EQ(url->path(), path);
    auto reparsed = make(url->absoluteString());
    ASSERT_NE(reparsed, nullptr) << url->absoluteString();
    EXPECT_EQ(reparsed->path(), path);
  }
}

TEST(URLFile, EncodesPath) {
  EXPECT_EQ(URL::fileURLWithPath("/tmp/a b")->absoluteString(), "file:///tmp/a%20b");
  EXPECT_EQ(URL::fileURLWithPath("/tmp/100%")->absoluteString(), "file:///tmp/100%25");
  EXPECT_EQ(URL::fileURLWithPath("/caf\xC3\xA9")->absoluteString(), "file:///caf%C3%A9");
  EXPECT_EQ(URL::fileURLWithPath("/q?#")->absoluteString(), "file:///q%3F%23");
  EXPECT_EQ(URL::fileURLWithPath("/a:b@c;d=e&f+g,h!$'()*-._~")->absoluteString(),
            "file:///a:b@c;d=e&f+g,h!$'()*-._~");
}

TEST(URLFile, DirectorySlash) {
  auto dir = URL::fileURLWithPath("/tmp/dir", true);
  EXPECT_EQ(dir->absoluteString(), "file:///tmp/dir/");
  EXPECT_TRUE(dir->hasDirectoryPath());
  EXPECT_EQ(dir->path(), "/tmp/dir");
  EXPECT_EQ(URL::fileURLWithPath("/tmp/dir/", true)->absoluteString(), "file:///tmp/dir/");
  EXPECT_EQ(URL::fileURLWithPath("/", true)->absoluteString(), "file:///");
  EXPECT_FALSE(URL::fileURLWithPath("/tmp/file")->hasDirectoryPath());
}

TEST(URLFile, RelativePathUsesCurrentDirectory) {
  const std::string cwd = std::filesystem::current_path().string();
  EXPECT_EQ(URL::fileURLWithPath("rel dir/x.txt")->path(), (std::filesystem::path(cwd) / "rel dir/x.txt").string());
  EXPECT_EQ(URL::fileURLWithPath("")->path(), cwd);
}

TEST(URLPath, PathAndLastComponent) {
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"http://h/a/b.txt", "/a/b.txt", "b.txt"}, {"http://h/a/b/", "/a/b", "b"}, {"http://h/", "/", "/"},
      {"http://h", "", ""},                      {"http://h/a%20b", "/a b", "a b"}, {"x", "x", "x"},
      {"file:///a/b%2Fc", "/a/b/c", "b/c"},
  };
  for (const auto& [text, path, last] : cases) {
    auto url = make(text);
    ASSERT_NE(url, nullptr) << text;
    EXPECT_EQ(url->path(), path) << text;
    EXPECT_EQ(url->lastPathComponent(), last) << text;
  }
}

TEST(URLPath, PathExtension) {
  const Cases cases = {
      {"/a/b.txt", "txt"}, {"/a/archive.tar.gz", "gz"}, {"/home/.bashrc", ""}, {"/a/noext", ""},
      {"/a.d/file", ""},   {"/a/b.txt/", "txt"},        {"/", ""},             {"/a/b.", ""},
  };
  for (const auto& [path, extension] : cases) EXPECT_EQ(URL::fileURLWithPath(path)->pathExtension(), extension) << path;
}

TEST(URLPath, AppendingPathComponent) {
  EXPECT_EQ(text(make("http://h/a")->URLByAppendingPathComponent("b")), "http://h/a/b");
  EXPECT_EQ(text(make("http://h/a/")->URLByAppendingPathComponent("b")), "http://h/a/b");
  EXPECT_EQ(text(make("http://h/a/")->URLByAppendingPathComponent("/b")), "http://h/a/b");
  EXPECT_EQ(text(make("http://h")->URLByAppendingPathComponent("b")), "http://h/b");
  EXPECT_EQ(text(make("http://h/")->URLByAppendingPathComponent("b c", true)), "http://h/b%20c/");
  EXPECT_EQ(text(make("http://h/a?q#f")->URLByAppendingPathComponent("b")), "http://h/a/b?q#f");
  auto appended = make("c", make("http://h/a/"))->URLByAppendingPathComponent("d");
  EXPECT_EQ(appended->baseURL(), nullptr);
  EXPECT_EQ(appended->absoluteString(), "http://h/a/c/d");
  auto file = URL::fileURLWithPath("/tmp", true)->URLByAppendingPathComponent("50% caf\xC3\xA9");
  EXPECT_EQ(file->path(), "/tmp/50% caf\xC3\xA9");
  EXPECT_EQ(file->lastPathComponent(), "50% caf\xC3\xA9");
}

TEST(URLPath, DeletingLastPathComponent) {
  const Cases cases = {
      {"http://h/a/b", "http://h/a/"}, {"http://h/a/b/", "http://h/a/"}, {"http://h/a", "http://h/"},
      {"http://h/", "http://h/"},      {"http://h", "http://h/"},        {"http://h/a/b?q#f", "http://h/a/?q#f"},
      {"file:///", "file:///"},        {"a/b", "a/"},                    {"a", "./"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(text(make(input)->URLByDeletingLastPathComponent()), expected);
  EXPECT_TRUE(make("http://h/a/b")->URLByDeletingLastPathComponent()->hasDirectoryPath());
}

TEST(URLPath, AppendingPathExtension) {
  const Cases cases = {
      {"http://h/a/b", "http://h/a/b.txt"}, {"http://h/a/b/", "http://h/a/b.txt/"}, {"http://h/", "http://h/"},
      {"http://h/a?q", "http://h/a.txt?q"}, {"http://h/a.tar", "http://h/a.tar.txt"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(text(make(input)->URLByAppendingPathExtension("txt")), expected);
  EXPECT_EQ(URL::fileURLWithPath("/x")->URLByAppendingPathExtension("a b")->path(), "/x.a b");
  EXPECT_EQ(make("x")->URLByAppendingPathExtension("y")->pathExtension(), "y");
}

TEST(URLEquality, RelativeTextAndBase) {
  auto base = make("http://a/b/");
  auto sameText = make("http://a/b/c");
  EXPECT_TRUE(make("http://a/b/c")->isEqual(*sameText));
  EXPECT_EQ(make("http://a/b/c")->hash(), sameText->hash());
  EXPECT_FALSE(make("http://a/b/d")->isEqual(*sameText));

  auto viaBase = make("c", base);
  EXPECT_EQ(viaBase->absoluteString(), sameText->absoluteString());
  EXPECT_EQ(viaBase->hash(), sameText->hash());
  EXPECT_FALSE(viaBase->isEqual(*sameText));
  EXPECT_FALSE(sameText->isEqual(*viaBase));

  EXPECT_TRUE(viaBase->isEqual(*make("c", make("http://a/b/"))));
  EXPECT_FALSE(viaBase->isEqual(*make("c", make("http://x/b/"))));
  EXPECT_FALSE(make("http://a/b/c", base)->isEqual(*sameText));
}

TEST(URLEquality, OtherClassIsNotEqual) {
  struct Other final : fnd::Object {
    const fnd::Class& objectClass() const override { return fnd::Object::staticClass(); }
  };
  auto other = std::make_shared<Other>();
  EXPECT_FALSE(make("http://a/")->isEqual(*other));
}

TEST(URLObject, ClassAndDescription) {
  auto url = make("c", make("b/", make("http://a/")));
  EXPECT_EQ(URL::staticClass().name(), "NSURL");
  EXPECT_EQ(&url->objectClass(), &URL::staticClass());
  EXPECT_TRUE(url->isKindOfClass(fnd::Object::staticClass()));
  EXPECT_EQ(url->description(), "c -- b/ -- http://a/");
  EXPECT_EQ(make("http://a/")->description(), "http://a/");
}

TEST(URLPercent, EncodeAndDecode) {
  EXPECT_EQ(URL::percentEncode("a b/\xC3\xBC-._~", "/"), "a%20b/%C3%BC-._~");
  EXPECT_EQ(URL::percentEncode("a/b?", ""), "a%2Fb%3F");
  EXPECT_EQ(URL::percentDecode("a%2fb%2F%20"), "a/b/ ");
  for (const char* bad : {"%", "%2", "a%g0", "%0g"}) EXPECT_EQ(URL::percentDecode(bad), std::nullopt) << bad;
  std::string every;
  for (int c = 0; c < 256; ++c) every += static_cast<char>(c);
  const std::string encoded = URL::percentEncode(every, "");
  EXPECT_EQ(encoded.size(), 66 + 190 * 3);  // 66 unreserved bytes kept, the rest as %XX
  EXPECT_EQ(encoded.find_first_not_of("%0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-._~"),
            std::string::npos);
  EXPECT_EQ(URL::percentDecode(encoded), every);
}

}  // namespace

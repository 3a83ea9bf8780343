/*
 * Builds pools of protobuf types from hand-made raw definitions, from .proto files and from binary
 * descriptors, then checks the types, file lists and error texts that come out. The raw tests
 * cover name resolution alone; the loading tests add the search path, the built-in imports and the
 * reuse of earlier compilations. The descriptor tests compare what protoc writes with what the
 * loader compiles from the same sources, and use small handmade descriptors for single cases.
 * Fixtures are read from data/grpc under the working directory, and generated files go to a
 * temporary directory per test.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include <fmt/core.h>

#include "api_core/limits.hpp"
#include "api_protocols/grpc/proto.hpp"

namespace QUENLADE_FILE_ID {

namespace fs = std::filesystem;
using namespace api_protocols::grpc::proto;

fs::path data() { return fs::absolute("data/grpc"); }

// A directory of its own under the system's temporary one, removed at the end of the test.
struct TempDir {
  fs::path path;
  TempDir() {
    std::random_device rd;
    // The random suffix keeps test processes running side by side out of each other's files.
    path = fs::temp_directory_path() / fmt::format("grpc-proto-{:x}", rd());
    fs::create_directories(path);
  }
  ~TempDir() { fs::remove_all(path); }
  fs::path write(const std::string& name, std::string_view text) const {
    const auto p = path / name;
    fs::create_directories(p.parent_path());
    // Binary mode keeps the bytes exact, which the size and encoding tests rely on. The stream is
    // a temporary, so the file is flushed and closed before the path is returned.
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }
};

std::expected<Pool, std::string> load(std::vector<std::string> files, std::vector<fs::path> includes = {}) {
  return Pool::load(files, includes);
}

std::vector<std::uint8_t> read_file(const fs::path& p) { return api_core::limits::read_capped(p, 1u << 24).value(); }

// A descriptor set written by the protobuf compiler itself, for the files under `root`.
std::vector<std::uint8_t> protoc_set(const TempDir& tmp, const fs::path& root, const std::string& file,
                                     bool include_imports) {
  const auto out = tmp.path / "set.pb";
  // Names in the set are relative to `root`, as the loader's are to its include directory. Without
  // --include_imports the set holds the named file alone. Each call overwrites set.pb, which is
  // fine because the bytes are read back before returning.
  const std::string command = fmt::format("/usr/bin/protoc -I '{}' {} --descriptor_set_out='{}' '{}'", root.string(),
                                          include_imports ? "--include_imports" : "", out.string(),
                                          (root / file).string());
  // ASSERT_EQ cannot be used in a function that returns a value, so a failing protoc is recorded
  // here and the function goes on.
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return read_file(out);
}

TEST(GrpcJsonName, FollowsUnderscoresAndUnicodeUpperCase) {
  // Each underscore is dropped and the next character is put in upper case, so a run of
  // underscores acts as one and a leading one capitalises the name. The sharp s becomes two
  // letters, which an upper-casing that works byte by byte would miss.
  const std::pair<const char*, const char*> cases[] = {
      {"foo_bar", "fooBar"}, {"foo__bar", "fooBar"}, {"_foo", "Foo"},        {"foo_", "foo"},
      {"foo_1x", "foo1x"},   {"a_bC", "aBC"},        {"stra_\xc3\x9f", "straSS"}, {"plain", "plain"},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(json_name(name), expected) << name;
}

TEST(GrpcPoolResolve, ResolvesReferencesThroughEnclosingScopes) {
  Raw raw;
  // The initialisers give name, type, explicit JSON name, an entry left empty here, number,
  // repeated and packed. A plain name is looked up from the innermost scope outwards, so Inner
  // finds pkg.Outer.Inner before pkg.Inner. A leading dot skips that search and names the type in
  // full.
  raw.messages["pkg.Outer"] = RawMessage{{{"inner", "Inner", {}, {}, 1, false, {}},
                                          {"top", ".pkg.Inner", {}, {}, 2, false, {}},
                                          {"other", "other.Msg", {}, {}, 3, false, {}}}};
  raw.messages["pkg.Outer.Inner"] = {};
  raw.messages["pkg.Inner"] = {};
  raw.messages["other.Msg"] = {};
  auto pool = raw.resolve();
  ASSERT_TRUE(pool) << pool.error();
  const auto& fields = pool->messages.at("pkg.Outer").fields;
  EXPECT_EQ(fields[0].kind, Kind(MessageType{"pkg.Outer.Inner"}));
  EXPECT_EQ(fields[1].kind, Kind(MessageType{"pkg.Inner"}));
  EXPECT_EQ(fields[2].kind, Kind(MessageType{"other.Msg"}));

  Raw qualified;
  // other.Msg has the same last part but must not be taken for .pkg.Msg, and the error repeats the
  // reference as written, dot included.
  qualified.messages["pkg.A"] = RawMessage{{{"m", ".pkg.Msg", {}, {}, 1, false, {}}}};
  qualified.messages["other.Msg"] = {};
  EXPECT_EQ(qualified.resolve().error(), "pkg.A.m: the type .pkg.Msg is not defined");
  EXPECT_TRUE(Raw{}.resolve().value().messages.empty());
}

TEST(GrpcPoolResolve, DecidesPackedAndJsonNames) {
  struct Case {
    std::string type;
    bool repeated;
    // Empty means the field has no packed option of its own, and `packed_default` then decides.
    std::optional<bool> packed;
    bool packed_default;
    bool expected;
  };
  // Only repeated numbers and enums can be packed. An explicit false beats a default of true,
  // while an explicit true on bytes has no effect.
  const Case cases[] = {
      {"int32", true, {}, true, true},     {"int32", true, {}, false, false}, {"string", true, {}, true, false},
      {"int32", true, false, true, false}, {"int32", false, {}, true, false}, {"E", true, {}, true, true},
      {"bytes", true, true, true, false},
  };
  for (const Case& c : cases) {
    Raw raw;
    raw.enums["E"] = EnumDef{"E", {{"ZERO", 0}}};
    raw.messages["M"] = RawMessage{{{"some_field", c.type, {}, {}, 1, c.repeated, c.packed}}, false, c.packed_default};
    auto pool = raw.resolve();
    ASSERT_TRUE(pool) << pool.error();
    EXPECT_EQ(pool->messages.at("M").fields[0].packed, c.expected) << c.type;
    EXPECT_EQ(pool->messages.at("M").fields[0].json_name, "someField");
  }
  Raw named;
  // An explicit JSON name replaces the derived someField.
  named.messages["M"] = RawMessage{{{"some_field", "int32", std::string("custom"), {}, 1, false, {}}}};
  EXPECT_EQ(named.resolve().value().messages.at("M").fields[0].json_name, "custom");
}

TEST(GrpcPoolMethod, FindsByFullOrUniqueShortName) {
  Raw raw;
  // M exists both in package a and at the root. A method's types are looked up from its service's
  // package, so a.Greeter gets a.M although the root M would match too.
  raw.messages["a.M"] = {};
  raw.messages["M"] = {};
  raw.services["a.Greeter"] = RawService{{{"SayHello", "M", "M", false, false}}, "a"};
  raw.services["b.Greeter"] = RawService{{{"SayHello", ".a.M", ".a.M", false, true}}, "b"};
  raw.services["Bare"] = RawService{{{"Ping", "M", "M", false, false}}, ""};
  raw.services["c.Only"] = RawService{{{"Go", ".M", ".M", true, false}}, "c"};
  auto pool = raw.resolve().value();
  EXPECT_EQ(pool.services.at("a.Greeter").methods[0].input, "a.M");
  struct Case {
    const char* service;
    const char* method;
    std::string expected;  // the service's full name, or the error
  };
  // A short name works only while one service ends in it: Only finds c.Only, but Greeter fits both
  // a.Greeter and b.Greeter. Method names are case-sensitive.
  const Case cases[] = {
      {"a.Greeter", "SayHello", "a.Greeter"},
      {"Greeter", "SayHello", "Greeter is ambiguous; give the package too"},
      {"Bare", "Ping", "Bare"},
      {"Only", "Go", "c.Only"},
      {"Nope", "Go", "no service named Nope"},
      {"a.Greeter", "sayhello", "a.Greeter has no method sayhello"},
  };
  for (const Case& c : cases) {
    auto m = pool.method(c.service, c.method);
    EXPECT_EQ(m ? (*m)->service : m.error(), c.expected) << c.service;
  }
  Raw missing;
  missing.services["s.S"] = RawService{{{"Do", "Nothing", "Nothing", false, false}}, "s"};
  EXPECT_EQ(missing.resolve().error(), "s.S.Do: the message Nothing is not defined");
}

TEST(GrpcPoolLoad, CompilesAlongIncludeDirectoriesAndWellKnownImports) {
  const auto root = data();
  // The first include directory does not exist; it is passed over and the search goes on to the
  // next.
  auto pool = load({(root / "protos/shop/kinds.proto").string()}, {root / "nowhere", root / "protos"});
  ASSERT_TRUE(pool) << pool.error();
  // Imports are listed before the files that need them, so the requested file comes last.
  EXPECT_EQ(pool->files.back(), "shop/kinds.proto");
  EXPECT_NE(std::find(pool->files.begin(), pool->files.end(), "google/protobuf/timestamp.proto"), pool->files.end());
  const auto& kinds = pool->messages.at("shop.Kinds");
  EXPECT_EQ(kinds.field_numbered(25)->kind, Kind(MessageType{"google.protobuf.Timestamp"}));
  EXPECT_TRUE(kinds.field_numbered(17)->packed);
  EXPECT_EQ(kinds.field_numbered(23)->oneof, "choice");
  // A map field is compiled to a repeated nested message named after the field, and this flag
  // tells it from an ordinary message.
  EXPECT_TRUE(pool->messages.at("shop.Kinds.ScoresEntry").map_entry);
  auto method = pool->method("Shop", "Chat");
  ASSERT_TRUE(method);
  EXPECT_TRUE((*method)->client_streaming && (*method)->server_streaming);

  // A file in no include directory adds its own; its sibling import resolves through it.
  auto sibling = load({(root / "api/service.proto").string()});
  ASSERT_TRUE(sibling) << sibling.error();
  EXPECT_EQ(sibling->files, (std::vector<std::string>{"sibling.proto", "service.proto"}));
  EXPECT_EQ(sibling->messages.at("api.Hello").fields[1].json_name, "remark");

  // The error is the bare path and is compared whole; for the absent file below, only the name has
  // to appear somewhere in the text.
  EXPECT_EQ(load({(root / "api/escape.proto").string()}).error(), "../common.proto");
  auto missing = load({(root / "api/absent.proto").string()});
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("absent.proto"), std::string::npos);
}

TEST(GrpcPoolLoad, AnHttpAnnotatedServiceLoadsWithTheBuiltInDescriptorProto) {
  // The service's include directory holds google/api as such projects vendor it, but not
  // google/protobuf/descriptor.proto, which the compiler has built in.
  const auto root = data() / "annotated";
  auto pool = load({(root / "lookup/lookup.proto").string()}, {root});
  ASSERT_TRUE(pool) << pool.error();
  auto method = pool->method("Lookup", "Find");
  ASSERT_TRUE(method);
  // A built-in import is listed among the files like one read from disk.
  EXPECT_NE(std::find(pool->files.begin(), pool->files.end(), "google/protobuf/descriptor.proto"), pool->files.end());
  EXPECT_TRUE(api_protocols::grpc::proto::well_known("google/protobuf/descriptor.proto"));
}

TEST(GrpcPoolLoad, SharedImportsAppearOnceAndDiskBeatsBuiltIn) {
  TempDir tmp;
  tmp.write("common.proto", "syntax = \"proto3\";\nmessage Shared {}\n");
  const auto a = tmp.write("a.proto", "syntax = \"proto3\";\nimport \"common.proto\";\nmessage A { Shared s = 1; }\n");
  const auto b = tmp.write("b.proto", "syntax = \"proto3\";\nimport \"common.proto\";\nmessage B { Shared s = 1; }\n");
  // No include directories are given, so common.proto is found through the directory the two files
  // share. Both import it, yet it is compiled and listed once.
  auto pool = load({a.string(), b.string()});
  ASSERT_TRUE(pool) << pool.error();
  EXPECT_EQ(pool->files, (std::vector<std::string>{"common.proto", "a.proto", "b.proto"}));

  // The third field marks this copy: the built-in Timestamp has two, so a count of 3 shows that
  // the file on disk was used.
  tmp.write("google/protobuf/timestamp.proto",
            "syntax = \"proto3\";\npackage google.protobuf;\nmessage Timestamp { int64 seconds = 1; int32 nanos = 2; "
            "string zone = 3; }\n");
  const auto t = tmp.write("t.proto", "syntax = \"proto3\";\nimport \"google/protobuf/timestamp.proto\";\n"
                                      "message T { google.protobuf.Timestamp at = 1; }\n");
  auto local = load({t.string()});
  ASSERT_TRUE(local) << local.error();
  EXPECT_EQ(local->messages.at("google.protobuf.Timestamp").fields.size(), 3u);

  const auto slashed = tmp.write("sub/c.proto", "syntax = \"proto3\";\nmessage C {}\n");
  auto backslash = load({slashed.string()}, {tmp.path});
  ASSERT_TRUE(backslash) << backslash.error();
  // The name is the path below the include directory, not the bare file name.
  EXPECT_EQ(backslash->files, (std::vector<std::string>{"sub/c.proto"}));
}

// Written long enough ago that a compilation of it may be kept.
void age(const fs::path& p) { fs::last_write_time(p, fs::last_write_time(p) - std::chrono::minutes(1)); }

TEST(GrpcPoolLoadShared, KeepsThePoolUntilAFileItLookedAtChanges) {
  TempDir tmp;
  const auto common = tmp.write("lib/common.proto", "syntax = \"proto3\";\nmessage Shared { string a = 1; }\n");
  const auto main = tmp.write("main.proto", "syntax = \"proto3\";\nimport \"common.proto\";\nmessage M { Shared s = 1; }\n");
  age(common);
  age(main);
  const std::vector<std::string> files = {main.string()};
  // The directory `first` does not exist yet; it is created further down to put a file ahead of
  // lib on the search path.
  const std::vector<fs::path> includes = {tmp.path / "first", tmp.path / "lib"};
  const auto shared = [&] { return Pool::load_shared(files, includes).value(); };
  // The comparisons in this test are of identity, not content: reloading unchanged but fresh files
  // below gives equal types and still has to compare unequal. Holding each result in a variable
  // also keeps its pool alive, so a new one cannot turn up at the same address.
  const auto kept = shared();
  EXPECT_EQ(shared(), kept);
  EXPECT_EQ(kept->messages.at("Shared").fields.size(), 1u);

  // Each change a compilation would see gives a new pool with what it now reads.
  tmp.write("lib/common.proto", "syntax = \"proto3\";\nmessage Shared { string a = 1; string b = 2; }\n");
  const auto rewritten = shared();
  EXPECT_NE(rewritten, kept);
  EXPECT_EQ(rewritten->messages.at("Shared").fields.size(), 2u);
  // Freshly written files are read again until they have settled.
  EXPECT_NE(shared(), rewritten);

  // Ageing changes the write time as well, so the next call compiles once more, and only that
  // result is kept.
  age(common);
  const auto settled = shared();
  EXPECT_EQ(shared(), settled);
  // A file appearing earlier on the search path takes the import over.
  const auto shadow = tmp.write("first/common.proto", "syntax = \"proto3\";\nmessage Shared {}\n");
  age(shadow);
  // None of the files read before has changed. The kept pool can be given up only if the places
  // where an import was looked for and not found are remembered too.
  const auto shadowed = shared();
  EXPECT_NE(shadowed, settled);
  EXPECT_TRUE(shadowed->messages.at("Shared").fields.empty());
  EXPECT_EQ(shared(), shadowed);
  fs::remove(shadow);
  // With the shadowing file gone the import falls back to lib, whose message has two fields.
  EXPECT_EQ(shared()->messages.at("Shared").fields.size(), 2u);

  // Other directories are another compilation; a failed one is reported and not kept.
  EXPECT_NE(Pool::load_shared(files, std::vector<fs::path>{tmp.path / "lib"}).value(), shared());
  // A pool for these same arguments was handed out earlier, and it must not be served once an
  // import is gone. The second call shows that the failure repeats.
  fs::remove(common);
  EXPECT_FALSE(Pool::load_shared(files, includes));
  EXPECT_FALSE(Pool::load_shared(files, includes));
}

TEST(GrpcPoolLoad, BoundsNestingAndFileSize) {
  TempDir tmp;
  const auto nested = [](int depth) {
    // This is a plain literal, so it holds four braces in the comment and four in the string,
    // whereas the format call below turns each doubled brace into one. Were they counted, a depth
    // of 100 would come to 108 and be refused by our own limit.
    std::string text = "syntax = \"proto2\";\n// {{{{ in a comment\nmessage Q { optional string s = 1 [default = \"{{{{\"]; }\n";
    for (int i = 0; i < depth; ++i) text += fmt::format("message M{} {{\n", i);
    for (int i = 0; i < depth; ++i) text += "}\n";
    return text;
  };
  // Braces in comments and strings do not count. The compiler has a recursion limit of its own
  // below ours: at 100 it is its text that comes back, at 101 the text never reaches it.
  const auto ok = tmp.write("ok.proto", nested(20));
  EXPECT_TRUE(load({ok.string()})) << load({ok.string()}).error();
  const auto hundred = tmp.write("hundred.proto", nested(100));
  EXPECT_EQ(load({hundred.string()}).error().find("nested deeper"), std::string::npos);
  const auto deep = tmp.write("deep.proto", nested(101));
  // The limit is inclusive: 100 levels pass this check and 101 do not.
  EXPECT_EQ(load({deep.string()}).error(), "deep.proto: nested deeper than 100");

  // Too large or not UTF-8 in the first directory: the second directory's file is taken.
  const auto first = tmp.path / "first";
  const auto second = tmp.path / "second";
  // Spaces alone would parse as an empty file, so its size, one byte over the limit, is the only
  // ground for passing it over.
  tmp.write("first/big.proto", std::string(MAX_PROTO_BYTES + 1, ' '));
  tmp.write("second/big.proto", "syntax = \"proto3\";\nmessage Big {}\n");
  // The byte 0xff cannot occur in UTF-8.
  tmp.write("first/bad.proto", "syntax = \"proto3\";\nmessage \xff {}\n");
  tmp.write("second/bad.proto", "syntax = \"proto3\";\nmessage Bad {}\n");
  const auto user = tmp.write("user.proto", "syntax = \"proto3\";\nimport \"big.proto\";\nimport \"bad.proto\";\n"
                                            "message U { Big b = 1; Bad c = 2; }\n");
  auto pool = load({user.string()}, {first, second});
  ASSERT_TRUE(pool) << pool.error();
  // Big and Bad are defined only in the second directory, so finding them shows that an unusable
  // file is skipped and does not end the search.
  EXPECT_TRUE(pool->messages.contains("Big"));
  EXPECT_TRUE(pool->messages.contains("Bad"));
}

// File lists are left out, so a caller that cares about their order compares them itself.
void expect_same_types(const Pool& a, const Pool& b) {
  EXPECT_EQ(a.messages, b.messages);
  EXPECT_EQ(a.enums, b.enums);
  EXPECT_EQ(a.services, b.services);
}

TEST(GrpcDescriptorSet, GivesThePoolOfItsSources) {
  TempDir tmp;
  const auto root = data() / "protos";
  auto compiled = load({(root / "shop/kinds.proto").string()}, {root});
  ASSERT_TRUE(compiled) << compiled.error();
  auto set = Pool::from_descriptor_set(protoc_set(tmp, root, "shop/kinds.proto", true));
  ASSERT_TRUE(set) << set.error();
  // The compiler's own set carries its full well-known types, so only our types are compared.
  for (const char* name : {"shop.Kinds", "shop.Order", "shop.Kinds.ScoresEntry", "shop.Kinds.NamesEntry"})
    EXPECT_EQ(set->messages.at(name), compiled->messages.at(name)) << name;
  EXPECT_EQ(set->enums.at("shop.Colour"), compiled->enums.at("shop.Colour"));
  EXPECT_EQ(set->services, compiled->services);
  EXPECT_EQ(set->files.back(), "shop/kinds.proto");

  // This service pulls in only sibling.proto and no well-known types, so here the pools can be
  // compared whole, file order included.
  auto small = load({(data() / "api/service.proto").string()});
  auto small_set = Pool::from_descriptor_set(protoc_set(tmp, data() / "api", "service.proto", true));
  ASSERT_TRUE(small_set) << small_set.error();
  expect_same_types(*small_set, *small);
  EXPECT_EQ(small_set->files, small->files);
}

TEST(GrpcDescriptorSet, FillsWellKnownImportsTheSetLeavesOut) {
  TempDir tmp;
  const auto root = data() / "protos";
  // The set holds kinds.proto alone, so the Google types checked below can only come from the
  // built-in copies.
  auto set = Pool::from_descriptor_set(protoc_set(tmp, root, "shop/kinds.proto", false));
  ASSERT_TRUE(set) << set.error();
  EXPECT_EQ(set->messages.at("google.protobuf.Timestamp").fields.size(), 2u);
  EXPECT_TRUE(set->messages.contains("google.protobuf.Struct.FieldsEntry"));
  EXPECT_EQ(set->enums.at("google.protobuf.NullValue").values.front().name, "NULL_VALUE");
}

TEST(GrpcDescriptorSet, RefusesWhatItCannotRead) {
  TempDir tmp;
  auto bytes = protoc_set(tmp, data() / "api", "service.proto", false);  // imports sibling.proto, left out
  EXPECT_EQ(Pool::from_descriptor_set(bytes).error(), "the descriptors import sibling.proto and do not include it");

  auto whole = protoc_set(tmp, data() / "api", "sibling.proto", false);
  // The length written ahead of the file's descriptor now promises three bytes more than are left.
  whole.resize(whole.size() - 3);
  EXPECT_EQ(Pool::from_descriptor_set(whole).error(), "the descriptor set does not decode: the message is truncated");

  // No bytes at all are a valid encoding of an empty set, so this gives an empty pool and not an
  // error.
  EXPECT_TRUE(Pool::from_descriptor_set({}).value().messages.empty());
}

// A FileDescriptorProto written by hand: name, dependencies, one message with one field.
std::vector<std::uint8_t> file_descriptor(std::string_view name, std::vector<std::string> deps, int field_type,
                                          std::string_view syntax = "proto3") {
  std::vector<std::uint8_t> out;
  const auto put_string = [](std::vector<std::uint8_t>& o, int number, std::string_view s) {
    // Tag and length are written as one byte each, which holds only for field numbers below 16 and
    // strings below 128 bytes. Number 12 gives 12 << 3 | 2 = 98.
    o.push_back(static_cast<std::uint8_t>(number << 3 | 2));
    o.push_back(static_cast<std::uint8_t>(s.size()));
    o.insert(o.end(), s.begin(), s.end());
  };
  put_string(out, 1, name);
  for (const auto& d : deps) put_string(out, 3, d);
  std::vector<std::uint8_t> field;
  put_string(field, 1, "xs");
  // Three varint fields follow the name: number 1, label 3 for repeated, and the type under test.
  // With the four bytes of the name the field takes 10 bytes, and the message around it 3 + 2 + 10
  // = 15, so their lengths fit in one byte too.
  field.insert(field.end(), {3 << 3, 1, 4 << 3, 3, 5 << 3, static_cast<std::uint8_t>(field_type)});
  std::vector<std::uint8_t> message;
  put_string(message, 1, "M");
  message.push_back(2 << 3 | 2);
  message.push_back(static_cast<std::uint8_t>(field.size()));
  message.insert(message.end(), field.begin(), field.end());
  out.push_back(4 << 3 | 2);
  out.push_back(static_cast<std::uint8_t>(message.size()));
  out.insert(out.end(), message.begin(), message.end());
  // The syntax decides whether a repeated number is packed by default: yes for proto3, no for
  // proto2.
  put_string(out, 12, syntax);
  return out;
}

TEST(GrpcDescriptorSet, ReadsFileDescriptorsOneByOne) {
  // b.proto exists nowhere. Describing a file only reads its name and imports, so a caller can
  // learn what else to fetch before building a pool.
  const auto a = file_descriptor("a.proto", {"b.proto", "google/protobuf/empty.proto"}, 5);
  auto described = Pool::describe_file(a);
  ASSERT_TRUE(described) << described.error();
  EXPECT_EQ(described->first, "a.proto");
  EXPECT_EQ(described->second, (std::vector<std::string>{"b.proto", "google/protobuf/empty.proto"}));

  // Both descriptors have the same name but differ in field type, 5 for int32 and 9 for string, so
  // the kind found below tells which one was used.
  const std::vector<std::vector<std::uint8_t>> first_wins = {file_descriptor("x.proto", {}, 5),
                                                             file_descriptor("x.proto", {}, 9)};
  auto pool = Pool::from_file_descriptors(first_wins);
  ASSERT_TRUE(pool) << pool.error();
  EXPECT_EQ(pool->messages.at("M").fields[0].kind, Kind(Scalar::int32));
  EXPECT_TRUE(pool->messages.at("M").fields[0].packed);
  const std::vector<std::vector<std::uint8_t>> proto2 = {file_descriptor("x.proto", {}, 5, "proto2")};
  EXPECT_FALSE(Pool::from_file_descriptors(proto2).value().messages.at("M").fields[0].packed);

  // Type 10 is a proto2 group, refused even in a file that says proto3.
  const std::vector<std::vector<std::uint8_t>> group = {file_descriptor("g.proto", {}, 10)};
  EXPECT_EQ(Pool::from_file_descriptors(group).error(), "M.xs: proto2 groups are not supported");
  const std::vector<std::vector<std::uint8_t>> other = {file_descriptor("o.proto", {"other.proto"}, 5)};
  EXPECT_EQ(Pool::from_file_descriptors(other).error(), "the descriptors import other.proto and do not include it");
  auto cut = file_descriptor("c.proto", {}, 5);
  // The descriptor ends with its syntax string, so the cut leaves four of the six bytes its length
  // announces.
  cut.resize(cut.size() - 2);
  const std::vector<std::vector<std::uint8_t>> truncated = {cut};
  EXPECT_EQ(Pool::from_file_descriptors(truncated).error(), "a file descriptor does not decode: the message is truncated");
}

}  // namespace QUENLADE_FILE_ID

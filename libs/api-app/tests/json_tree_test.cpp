// The named entry points for the collection tree, node patches, document keys and history
// exchanges: that each reaches the record's own form, and the texts their failures carry.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "api_app/json_tree.hpp"
#include "api_core/json/document.hpp"

namespace QUENLADE_FILE_ID {

namespace aj = api_app::json;
namespace engine = api_core::json;
using api_core::uuid::Uuid;

constexpr const char* kId = "67e55044-10b1-426f-9247-bb680e5fe0c8";
const std::string kRequest = R"({"name":"","url":"","method":"GET","headers":[],"body":"empty"})";
const std::string kResponse = engine::to_compact(api_core::http::message::Response{}).value();

nlohmann::json value(const std::string& text) {
  return engine::parse_value(text).value();
}

std::string node_text(const std::string& rest) {
  return std::string(R"({"id":")") + kId + R"(","name":"Get","request":)" + kRequest + rest + "}";
}

std::span<const std::uint8_t> bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

template <class T>
std::string outcome(const aj::Result<T>& read) {
  return read ? "ok" : read.error().message();
}

TEST(RequestNodeEntryPoints, FillDefaultsAndRefuseNullsAndOutOfRangeOrders) {
  auto minimal =
      aj::read_request_node_from_content(aj::content_from_value(value(node_text(R"(,"order":2)"))));
  ASSERT_TRUE(minimal) << minimal.error().message();
  EXPECT_TRUE(minimal->examples.empty());
  EXPECT_FALSE(minimal->pre_request_script);
  EXPECT_FALSE(minimal->protocol);
  EXPECT_EQ(minimal->auth, api_core::model::auth::AuthConfig{});
  EXPECT_TRUE(minimal->assertions.empty());

  const std::string array = std::string(R"([")") + kId + R"(","Get",2,)" + kRequest + "]";
  EXPECT_EQ(aj::read_request_node_from_value(value(array)), minimal);

  const auto written = aj::write_request_node(*minimal).value();
  EXPECT_EQ(aj::read_request_node_from_value(value(written)), minimal);
  EXPECT_EQ(engine::compact(aj::write_request_node_to_value(*minimal).value()),
            engine::compact(value(written)));

  struct Case {
    std::string input;
    std::string outcome;
  };
  const Case cases[] = {
      {std::string(R"([")") + kId + R"(","Get",2])",
       "invalid length 3, expected struct RequestNode with 11 elements"},
      {node_text(R"(,"order":2,"auth":null)"),
       "invalid type: null, expected internally tagged enum AuthConfig"},
      {node_text(R"(,"order":-1)"), "ok"},
      {node_text(R"(,"order":9223372036854775807)"), "ok"},
      {node_text(R"(,"order":9223372036854775808)"),
       "invalid value: integer `9223372036854775808`, expected i64"},
      {node_text(R"(,"order":1.5)"), "invalid type: floating point `1.5`, expected i64"},
      {node_text(R"(,"order":2,"examples":null)"), "invalid type: null, expected a sequence"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(aj::read_request_node_from_content(aj::content_from_value(value(c.input)))),
              c.outcome)
        << c.input;
  }
}

TEST(ExampleEntryPoints, GeneratedDefaultsToFalseAndDatesMustBeArrays) {
  const std::string head = std::string(R"([{"id":")") + kId + R"(","name":"ok","request":)" +
                           kRequest + R"(,"response":)" + kResponse + R"(,"recorded_at":)";
  auto read = aj::read_examples_from_content(
      aj::content_from_value(value(head + "[2024,1,0,0,0,0,0,0,0]}]")));
  ASSERT_TRUE(read) << read.error().message();
  ASSERT_EQ(read->size(), 1u);
  EXPECT_FALSE(read->front().generated);

  const std::pair<std::string, std::string> cases[] = {
      {"[]", "ok"},
      {"null", "invalid type: null, expected a sequence"},
      {head + R"([2024,1,0,0,0,0,0,0,0],"generated":null}])",
       "invalid type: null, expected a boolean"},
      {head + R"("2024-01-01T00:00:00Z"}])",
       "invalid type: string \"2024-01-01T00:00:00Z\", expected an `OffsetDateTime`"},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(outcome(aj::read_examples_from_content(aj::content_from_value(value(input)))),
              expected)
        << input;
  }
}

TEST(CollectionEntryPoints, WriteTheStoredDocumentWithItsFormatFirst) {
  api_core::model::tree::Collection collection;
  collection.name = "Orders";
  const auto compact = aj::collection_to_compact(collection).value();
  EXPECT_EQ(compact.rfind(R"({"format":2,)", 0), 0u) << compact;
  const auto tree = aj::collection_to_value(collection).value();
  EXPECT_EQ(engine::compact(tree), engine::compact(value(compact)));
  EXPECT_EQ(api_core::model::tree::Collection::from_document(tree).value(), collection);
}

TEST(CollectionEntryPoints, RefuseToWriteADocumentThatCouldNotBeReadBack) {
  // The root object, two levels per folder and the last folder's lists: 62 folders nest 126
  // levels, 63 nest 128. The writers do not hold folders to the reader's cap of 40 themselves.
  const auto nested = [](std::size_t depth) {
    api_core::model::tree::Folder folder;
    for (std::size_t i = 1; i < depth; ++i) {
      api_core::model::tree::Folder outer;
      outer.folders.push_back(std::move(folder));
      folder = std::move(outer);
    }
    api_core::model::tree::Collection collection;
    collection.folders.push_back(std::move(folder));
    return collection;
  };
  struct Case {
    std::size_t folders;
    std::string outcome;
  };
  const Case cases[] = {
      {62, "ok"},
      {63, "the document nests 128 levels deep, more than the 127 levels it may have"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folders);
    const auto collection = nested(c.folders);
    EXPECT_EQ(outcome(aj::collection_to_compact(collection)), c.outcome);
    EXPECT_EQ(outcome(aj::collection_to_value(collection)), c.outcome);
  }
}

TEST(NodePatchEntryPoints, MatchOnlyTheVariantsOwnMembers) {
  EXPECT_EQ(aj::node_patch_folder_field_from_str("disabled").value(), 7u);
  EXPECT_EQ(aj::node_patch_request_field_from_bytes(bytes("assertions")).value(), 7u);
  EXPECT_EQ(aj::node_patch_request_field_from_str("order").error().message(),
            "unknown field `order`, expected one of `name`, `request`, `auth`, `settings`, "
            "`pre_request_script`, `post_response_script`, `protocol`, `assertions`");
  EXPECT_EQ(aj::node_patch_folder_field_from_str("request").error().message(),
            "unknown field `request`, expected one of `name`, `description`, `auth`, `settings`, "
            "`variables`, `pre_request_script`, `post_response_script`, `disabled`");

  auto patch = aj::read_node_patch_from_value(
      value(R"({"kind":"folder","name":"Auth","auth":{"type":"inherit"},"variables":[]})"));
  ASSERT_TRUE(patch) << patch.error().message();
  const auto& folder = std::get<api_core::model::tree::FolderPatch>(*patch);
  EXPECT_FALSE(folder.description);
  EXPECT_FALSE(folder.settings);
  EXPECT_FALSE(folder.disabled);
  EXPECT_EQ(aj::read_node_create_kind_from_value(value(R"({"request":null})")),
            api_core::model::tree::NodeCreateKind::request);
}

TEST(DocumentEntryPoints, ReadKindsChoicesAndNodeTags) {
  EXPECT_EQ(aj::read_document_kind_from_slice(bytes(R"({"environment":null})")),
            aj::DocumentKind::environment);
  // JSON text fails a second member at the syntax level, with its place.
  const auto twice =
      aj::read_document_kind_from_slice(bytes(R"({"collection":null,"environment":null})"));
  ASSERT_FALSE(twice);
  EXPECT_NE(twice.error().message().find("at line 1 column"), std::string::npos);
  EXPECT_EQ(aj::read_document_kind_from_value(value(R"({"collection":null,"environment":null})"))
                .error()
                .message(),
            "invalid value: map, expected map with a single key");

  EXPECT_EQ(aj::read_conflict_choice_from_value(value(R"("theirs")")), aj::Choice::theirs);
  const auto choices = aj::read_merge_choice_pairs_from_value(
      value(std::string(R"([[{"kind":"collection","id":")") + kId + R"("},"both"]])"));
  ASSERT_TRUE(choices);
  EXPECT_EQ(*choices, (aj::MergeChoices{{{aj::DocumentKind::collection, Uuid::parse(kId).value()},
                                         aj::Choice::both}}));

  EXPECT_EQ(aj::node_variant_from_value(value(R"("header")")).value(), 5u);
  EXPECT_EQ(aj::node_variant_from_value(value("3")).error().message(),
            "invalid type: integer `3`, expected variant identifier");
  EXPECT_EQ(aj::node_variant_from_value(value(R"("Header")")).error().message(),
            "unknown variant `Header`, expected one of `document`, `folder`, `request`, "
            "`example`, `variable`, `header`");
  EXPECT_TRUE(aj::read_node_from_value(value(R"(["variable",null,"token",1])")));

  nlohmann::json object = nlohmann::json::object();
  aj::value_document_kind_field(object, "kind", aj::DocumentKind::environment);
  EXPECT_EQ(engine::compact(object), R"({"kind":"environment"})");
}

TEST(ExchangeEntryPoints, AuthoredIsNullOrAllEightMembers) {
  nlohmann::json object = nlohmann::json::object();
  ASSERT_TRUE(aj::value_authored_field(object, std::nullopt));
  EXPECT_EQ(engine::compact(object), R"({"authored":null})");

  auto authored = aj::read_authored_request_from_value(
      value(R"({"request":)" + kRequest + R"(,"auth":{"type":"inherit"}})"));
  ASSERT_TRUE(authored) << authored.error().message();
  EXPECT_FALSE(authored->settings);
  ASSERT_TRUE(aj::value_authored_field(object, *authored));
  EXPECT_EQ(object["authored"].size(), 8u);
  EXPECT_TRUE(object["authored"]["protocol"].is_null());
  EXPECT_EQ(aj::authored_request_field_from_str("protocol"), 7u);
  EXPECT_EQ(aj::authored_request_field_from_bytes(bytes("note")), aj::kAuthoredRequestFieldIgnored);

  const auto exchange = aj::read_exchange_from_value(value(R"({"request":)" + kRequest + "}"));
  ASSERT_TRUE(exchange);
  const auto text = aj::write_exchange(*exchange).value();
  EXPECT_EQ(text.find("transcript"), std::string::npos);
  EXPECT_NE(text.find(R"("authored":null,"response":null})"), std::string::npos) << text;
}

}  // namespace

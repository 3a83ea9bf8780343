#include "api_app/reporting/report.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using api_app::reporting::CheckError;
using api_app::reporting::Crash;
using api_app::reporting::CrashSource;
using api_app::reporting::Os;
using api_app::reporting::Report;
using api_app::reporting::Usage;
namespace time = api_core::time;

constexpr std::string_view kId = "0f8fad5b-d9cb-469f-a165-70867728950e";
// 2024-05-01T10:20:30Z
constexpr std::int64_t kWholeSecond = 1714558830LL * 1000000000LL;

Report crash_report(std::string message, std::vector<std::string> frames) {
  Report r;
  r.id = api_core::uuid::Uuid::parse(kId).value();
  r.created_at = time::OffsetDateTime::from_unix_nanos(kWholeSecond);
  r.app_version = "0.1.0";
  r.os = Os::linux;
  r.event = Crash{CrashSource::rust, "panic", std::move(message), std::move(frames)};
  return r;
}

Report usage_report(Usage usage) {
  Report r = crash_report("", {});
  r.event = std::move(usage);
  return r;
}

std::vector<std::string> clean_frames(std::size_t n) {
  std::vector<std::string> frames;
  for (std::size_t i = 0; i < n; ++i) frames.push_back("api_core::frame_" + std::to_string(i));
  return frames;
}

TEST(Report, WritesCompactJsonInDeclarationOrder) {
  Report crash = crash_report("index out of range", {"main", "run"});
  EXPECT_EQ(api_app::reporting::to_json(crash).value(),
            R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","createdAt":"2024-05-01T10:20:30Z",)"
            R"("appVersion":"0.1.0","os":"linux","event":{"kind":"crash","source":"rust",)"
            R"("errorKind":"panic","message":"index out of range","frames":["main","run"]}})");

  Report usage = usage_report(Usage{{{"settings", 2}, {"Home", 4294967295U}}, {{"send", 7}}});
  usage.created_at = time::OffsetDateTime::from_unix_nanos(kWholeSecond + 500000000);
  usage.os = Os::macos;
  EXPECT_EQ(api_app::reporting::to_json(usage).value(),
            R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","createdAt":"2024-05-01T10:20:30.5Z",)"
            R"("appVersion":"0.1.0","os":"macos","event":{"kind":"usage",)"
            R"("screens":{"Home":4294967295,"settings":2},"commands":{"send":7}}})");
}

TEST(Report, ReadsWhatItWritesAndMembersInAnyOrder) {
  Report crash = crash_report("boom", {"a", "b"});
  EXPECT_EQ(
      api_app::reporting::report_from_json(api_app::reporting::to_json(crash).value()).value(),
      crash);

  auto reordered = api_app::reporting::report_from_json(
      R"({"event":{"commands":{},"extra":1,"screens":{"x":1},"kind":"usage"},"os":"windows",)"
      R"("appVersion":"1","createdAt":"2024-05-01T10:20:30Z","unknown":[],)"
      R"("id":"0f8fad5b-d9cb-469f-a165-70867728950e"})");
  ASSERT_TRUE(reordered.has_value()) << reordered.error();
  EXPECT_EQ(reordered->os, Os::windows);
  EXPECT_EQ(std::get<Usage>(reordered->event).screens.at("x"), 1U);
}

TEST(Report, RefusesMalformedJson) {
  const std::string head =
      R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","createdAt":"2024-05-01T10:20:30Z",)";
  struct Case {
    std::string text;
    std::string_view expected_part;
  };
  const Case cases[] = {
      {head + R"("os":"linux","event":{"kind":"usage","screens":{},"commands":{}}})",
       "missing field `appVersion`"},
      {head + R"("appVersion":"1","appVersion":"2","os":"linux",)"
              R"("event":{"kind":"usage","screens":{},"commands":{}}})",
       "duplicate field `appVersion`"},
      {head +
           R"("appVersion":"1","os":"beos","event":{"kind":"usage","screens":{},"commands":{}}})",
       "beos"},
      {head + R"("appVersion":"1","os":"linux","event":{"kind":"hang"}})", "hang"},
      {head + R"("appVersion":"1","os":"linux","event":{"kind":"crash","source":"kernel",)"
              R"("errorKind":"x","message":"","frames":[]}})",
       "kernel"},
      {head + R"("appVersion":"1","os":"linux","event":{"kind":"usage","screens":{"a":-1},)"
              R"("commands":{}}})",
       "-1"},
  };
  for (const Case& c : cases) {
    auto read = api_app::reporting::report_from_json(c.text);
    ASSERT_FALSE(read.has_value()) << c.text;
    EXPECT_NE(read.error().find(c.expected_part), std::string::npos) << read.error();
  }
}

// A crash whose JSON form is exactly `bytes` long, its message made of one letter.
Report crash_of_size(std::size_t bytes) {
  Report r = crash_report("", {});
  const std::size_t base = api_app::reporting::to_json(r).value().size();
  std::get<Crash>(r.event).message.assign(bytes - base, 'a');
  return r;
}

TEST(Report, CheckAppliesTheLimitsInOrder) {
  Usage spaced;
  spaced.screens["main screen"] = 1;
  Usage any_count;
  any_count.commands["send"] = 4294967295U;
  Report long_version = crash_report("", {});
  long_version.app_version.assign(65, '1');
  Report sixty_four_version = crash_report("", {});
  sixty_four_version.app_version.assign(64, '1');
  Report dotted_version = crash_report("", {});
  dotted_version.app_version = "1.2.3.4";
  Report empty_kind = crash_report("", {});
  std::get<Crash>(empty_kind.event).error_kind.clear();

  struct Case {
    std::string_view name;
    Report report;
    std::optional<CheckError> expected;
  };
  const auto refused = [](std::string text) {
    return CheckError{CheckError::Kind::Refused, std::move(text)};
  };
  const Case cases[] = {
      {"16384 bytes", crash_of_size(16384), std::nullopt},
      {"16385 bytes", crash_of_size(16385),
       CheckError{CheckError::Kind::TooLarge, "16385 bytes, and a report may be at most 16384"}},
      {"64 frames", crash_report("", clean_frames(64)), std::nullopt},
      {"65 frames", crash_report("", clean_frames(65)),
       refused("a crash carries at most 64 frames")},
      {"64-character version", sixty_four_version, std::nullopt},
      {"65-character version", long_version,
       refused("appVersion is 1 to 64 letters, digits and _ . : - +")},
      {"four-part version", dotted_version,
       refused("appVersion holds an IP address, which a report never carries")},
      {"empty error kind", empty_kind,
       refused("errorKind is 1 to 64 letters, digits and _ . : - +")},
      {"message with a URL", crash_report("see http://x", {}),
       refused("message holds a URL, which a report never carries")},
      {"frame with an e-mail address", crash_report("", {"main", "ann@example.org"}),
       refused("a frame holds an email address, which a report never carries")},
      {"screen with a space", usage_report(spaced),
       refused("a screen or command name is 1 to 64 letters, digits and _ . : - +")},
      {"any count", usage_report(any_count), std::nullopt},
  };
  for (const Case& c : cases) {
    auto checked = c.report.check();
    if (!c.expected) {
      EXPECT_TRUE(checked.has_value()) << c.name << ": " << checked.error().message();
    } else {
      ASSERT_FALSE(checked.has_value()) << c.name;
      EXPECT_EQ(checked.error(), *c.expected) << c.name;
    }
  }
}

TEST(ReportFit, TrimsACrashUntilItPassesAndGivesUpOtherwise) {
  std::vector<std::string> mixed = clean_frames(9);
  mixed.insert(mixed.begin() + 3, "send to ann@example.org");
  const std::vector<std::string> nine = clean_frames(9);

  // Clean frames too many to fit: the message goes first, then frames from the end.
  std::vector<std::string> wide(40, std::string(500, 'f'));

  Usage bad;
  bad.screens["has space"] = 1;

  struct Case {
    std::string_view name;
    Report report;
    std::optional<Report> expected;
  };
  const Case cases[] = {
      {"passing", crash_report("boom", clean_frames(2)), crash_report("boom", clean_frames(2))},
      {"message with a URL", crash_report("see https://x", clean_frames(3)),
       crash_report("", clean_frames(3))},
      {"one dirty frame", crash_report("clean", mixed), crash_report("", nine)},
      {"65 frames", crash_report("", clean_frames(65)), std::nullopt},
      {"invalid usage", usage_report(bad), std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(api_app::reporting::build::fit(c.report), c.expected) << c.name;
  }

  auto trimmed = api_app::reporting::build::fit(crash_report("boom", wide));
  ASSERT_TRUE(trimmed.has_value());
  const Crash& crash = std::get<Crash>(trimmed->event);
  EXPECT_EQ(crash.message, "");
  EXPECT_LT(crash.frames.size(), wide.size());
  // Exactly as many as fit: one more frame would be too large.
  Report one_more = *trimmed;
  std::get<Crash>(one_more.event).frames.push_back(wide.front());
  EXPECT_EQ(one_more.check().error().kind, CheckError::Kind::TooLarge);
}

}  // namespace

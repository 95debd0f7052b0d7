#pragma once
// What an mbox's From_ line looks like, and the evidence the reader weighs before it takes a line
// for one: the header block that must follow a separator, and the date a separator carries.
//
// Writers differ. The classic line is "From sender asctime-date" ("From alice@example.com Mon Dec  1
// 10:00:00 2026"); Thunderbird writes "From - Mon Jun  3 12:50:27 1996"; exports of mail services and
// scripts write "From -" or "From 1844347839636459560@xxx" with no date at all.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace velmora::mime {

enum class SeparatorShape {
  kNone,    // not "From " and a sender
  kBare,    // "From " and a sender, with no time of day after it
  kDated,   // "From sender date", the date with a time of day (hh:mm)
};

// The shape of one line (without its line break).
SeparatorShape ClassifySeparator(std::string_view line);

// Whether the line is a dated From_ line: "From ", a sender, and a date with a time of day.
bool IsFromLine(std::string_view line);

// Whether the bytes from `from` on begin with an RFC 5322 header block: field lines ("Name: value",
// folded lines continuing them) up to an empty line or the end of the bytes, with two fields at
// least or one that every message has (From, Date, Subject, Received, Message-ID, ...). Looks at a
// bounded stretch only.
bool HeaderBlockFollows(std::span<const std::uint8_t> bytes, std::size_t from);

// FILETIME ticks of the date a From_ line carries ("From a@b Mon Dec  1 10:00:00 2026", with or
// without a zone after the time or the year), read as UTC when it names no zone; nullopt when the
// line carries no date that parses.
std::optional<std::int64_t> SeparatorDate(std::string_view line);

}  // namespace velmora::mime

// msg2pst compare [--json] [--subset] [--whole-store] [--a-root PATH] [--b-root PATH] A.pst B.pst
//
// Whether B holds every message of A, property by property (storeservice/pst/compare). Prints each
// difference as it is found and a summary: as text, or with --json as one JSON document. Exit 0
// when the stores hold the same messages, 1 when there is a difference, 2 for a usage error, a
// store that cannot be opened, a root that is not there, or a folder or message that could not be
// read (the comparison is then incomplete, whatever else it found).
#include <cinttypes>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "cli/commands.h"
#include "storeservice/pst/compare/store_compare.h"
#include "storeservice/pst/compare/value_text.h"

namespace velmora::cli {

namespace {

using namespace velmora::pst::compare;

struct CommandLine {
  std::string a, b;
  std::optional<std::string> a_root, b_root;
  bool json = false;
  bool subset = false;
  bool whole_store = false;
};

std::optional<std::string> Parse(const Args& args, CommandLine& cl) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--json") {
      cl.json = true;
    } else if (arg == "--subset") {
      cl.subset = true;
    } else if (arg == "--whole-store") {
      cl.whole_store = true;
    } else if (arg == "--a-root" || arg == "--b-root") {
      if (i + 1 >= args.size()) return arg + " needs a folder path";
      (arg == "--a-root" ? cl.a_root : cl.b_root) = args[++i];
    } else if (!arg.empty() && arg[0] == '-' && arg != "-") {
      return "unknown option '" + arg + "'";
    } else if (cl.a.empty()) {
      cl.a = arg;
    } else if (cl.b.empty()) {
      cl.b = arg;
    } else {
      return "name two stores";
    }
  }
  if (cl.b.empty()) return "name two stores, A.pst and B.pst";
  return std::nullopt;
}

std::string Hex(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%X", v);
  return buf;
}

std::string FolderText(const std::string& path) { return path.empty() ? "(top)" : path; }

// `Inbox  "Subject"  sent 2026-12-16T08:54:39Z  node 0x200024`
std::string MessageText(const MessagePlace& m) {
  std::string out = FolderText(m.folder) + "  " + QuotedUtf8(m.subject);
  if (m.submit_time) out += "  sent " + TimeText(m.submit_time);
  return out + "  node " + Hex(m.nid);
}

class TextPrinter {
 public:
  void Print(const Difference& d) {
    const bool part = d.kind == DifferenceKind::kProperty || d.kind == DifferenceKind::kRecipientMissing ||
                      d.kind == DifferenceKind::kRecipientExtra || d.kind == DifferenceKind::kAttachmentMissing ||
                      d.kind == DifferenceKind::kAttachmentExtra;
    if (part) {
      // One heading for each pair of messages, their differences below it.
      if (!last_ || last_->first != d.a->nid || last_->second != d.b->nid) {
        std::printf("message differs:\n  A: %s\n  B: %s\n", MessageText(*d.a).c_str(), MessageText(*d.b).c_str());
        last_ = {d.a->nid, d.b->nid};
      }
      const std::string where = d.where.empty() ? "" : d.where + ": ";
      switch (d.kind) {
        case DifferenceKind::kRecipientMissing:
        case DifferenceKind::kAttachmentMissing:
          std::printf("    %smissing in B: %s\n", where.c_str(), d.detail.c_str());
          break;
        case DifferenceKind::kRecipientExtra:
        case DifferenceKind::kAttachmentExtra:
          std::printf("    %sonly in B: %s\n", where.c_str(), d.detail.c_str());
          break;
        default:
          std::printf("    %s%s\n      A: %s\n      B: %s\n", where.c_str(), d.property.empty() ? "" : d.property.c_str(),
                      d.value_a.c_str(), d.value_b.c_str());
      }
      return;
    }
    last_.reset();
    switch (d.kind) {
      case DifferenceKind::kFolderMissing:
        std::printf("folder missing in B: %s\n", FolderText(d.folder).c_str());
        break;
      case DifferenceKind::kFolderExtra:
        std::printf("folder only in B: %s\n", FolderText(d.folder).c_str());
        break;
      case DifferenceKind::kFolderClass:
        std::printf("folder class differs: %s\n  A: %s\n  B: %s\n", FolderText(d.folder).c_str(),
                    QuotedUtf8(d.value_a).c_str(), QuotedUtf8(d.value_b).c_str());
        break;
      case DifferenceKind::kMessageMissing:
        std::printf("message missing in B:\n  A: %s\n", MessageText(*d.a).c_str());
        break;
      case DifferenceKind::kMessageExtra:
        std::printf("message only in B:\n  B: %s\n", MessageText(*d.b).c_str());
        break;
      case DifferenceKind::kMessageMoved:
        std::printf("message in another folder:\n  A: %s\n  B: %s\n", MessageText(*d.a).c_str(), MessageText(*d.b).c_str());
        break;
      case DifferenceKind::kUnreadable: {
        const auto& m = d.store == 'A' ? d.a : d.b;
        std::printf("cannot read in %c: %s%s\n  %s\n", d.store, FolderText(d.folder).c_str(),
                    m ? ("  node " + Hex(m->nid)).c_str() : "", d.detail.c_str());
        break;
      }
      default:
        break;
    }
  }

 private:
  std::optional<std::pair<pst::Nid, pst::Nid>> last_;
};

std::string JsonPlace(const MessagePlace& m) {
  return "{\"folder\": " + QuotedUtf8(m.folder) + ", \"subject\": " + QuotedUtf8(m.subject) +
         ", \"submit_time\": " + (m.submit_time ? QuotedUtf8(TimeText(m.submit_time)) : "null") +
         ", \"node\": " + QuotedUtf8(Hex(m.nid)) + "}";
}

class JsonPrinter {
 public:
  void Print(const Difference& d) {
    std::string out = std::string(first_ ? "\n    " : ",\n    ") + "{\"kind\": " + QuotedUtf8(KindName(d.kind));
    first_ = false;
    if (d.kind == DifferenceKind::kUnreadable) out += ", \"store\": " + QuotedUtf8(std::string(1, d.store));
    if (d.kind == DifferenceKind::kFolderMissing || d.kind == DifferenceKind::kFolderExtra ||
        d.kind == DifferenceKind::kFolderClass || d.kind == DifferenceKind::kUnreadable)
      out += ", \"folder\": " + QuotedUtf8(d.folder);
    if (d.a) out += ", \"a\": " + JsonPlace(*d.a);
    if (d.b) out += ", \"b\": " + JsonPlace(*d.b);
    if (d.kind == DifferenceKind::kProperty || d.kind == DifferenceKind::kRecipientMissing ||
        d.kind == DifferenceKind::kRecipientExtra || d.kind == DifferenceKind::kAttachmentMissing ||
        d.kind == DifferenceKind::kAttachmentExtra)
      out += ", \"where\": " + QuotedUtf8(d.where);
    if (d.kind == DifferenceKind::kProperty) out += ", \"property\": " + (d.property.empty() ? "null" : QuotedUtf8(d.property));
    if (d.kind == DifferenceKind::kProperty || d.kind == DifferenceKind::kFolderClass)
      out += ", \"value_a\": " + QuotedUtf8(d.value_a) + ", \"value_b\": " + QuotedUtf8(d.value_b);
    if (!d.detail.empty()) out += ", \"detail\": " + QuotedUtf8(d.detail);
    std::fputs((out + "}").c_str(), stdout);
  }

 private:
  bool first_ = true;
};

// "1 message", "2 messages".
std::string Count(std::uint64_t n, const std::string& noun) {
  return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
}

void PrintSummary(const CommandLine& cl, const CompareSummary& s) {
  auto n = [](std::uint64_t v) { return static_cast<unsigned long long>(v); };
  if (cl.json) {
    std::printf("\n  ],\n  \"summary\": {\"folders_a\": %llu, \"folders_b\": %llu, \"messages_a\": %llu, "
                "\"messages_b\": %llu, \"equal\": %llu, \"differing\": %llu, \"missing\": %llu, \"extra\": %llu, "
                "\"moved\": %llu, \"unreadable\": %llu, \"outside_a\": %llu, \"outside_b\": %llu, \"outside_unreadable\": %llu, "
                "\"differences\": %llu},\n  \"equal\": %s\n}\n",
                n(s.folders_a), n(s.folders_b), n(s.messages_a), n(s.messages_b), n(s.equal), n(s.differing),
                n(s.missing), n(s.extra), n(s.moved), n(s.unreadable), n(s.outside_a), n(s.outside_b), n(s.outside_unreadable),
                n(s.differences), s.differences == 0 ? "true" : "false");
    return;
  }
  std::printf("A: %s in %s; B: %s in %s\n", Count(s.messages_a, "message").c_str(), Count(s.folders_a, "folder").c_str(),
              Count(s.messages_b, "message").c_str(), Count(s.folders_b, "folder").c_str());
  std::printf("%llu equal, %llu differ, %llu missing in B, %llu only in B%s, %llu in another folder, %llu unreadable\n",
              n(s.equal), n(s.differing), n(s.missing), n(s.extra), cl.subset ? " (allowed by --subset)" : "",
              n(s.moved), n(s.unreadable));
  if (s.outside_a || s.outside_b)
    std::printf("not compared: %s of A and %llu of B in folders outside the compared trees\n",
                Count(s.outside_a, "message").c_str(), n(s.outside_b));
  if (s.outside_unreadable)
    std::printf("not compared either: %s outside the compared trees could not be read\n",
                Count(s.outside_unreadable, "folder").c_str());
  if (s.unreadable)
    std::printf("the comparison is incomplete: %s could not be read\n",
                Count(s.unreadable, s.unreadable == 1 ? "folder or message" : "folders or message").c_str());
  else if (s.differences == 0)
    std::printf("%s: B holds every message of A%s\n", "equal", cl.subset ? "" : ", and nothing more");
  else
    std::printf("%s\n", Count(s.differences, "difference").c_str());
}

} // namespace

int RunCompare(const Args& args) {
  CommandLine cl;
  if (auto problem = Parse(args, cl)) return UsageError("compare", *problem);
  CompareOptions options;
  options.subset = cl.subset;
  options.whole_store = cl.whole_store;
  if (cl.a_root) options.a_root = SplitFolderPath(*cl.a_root);
  if (cl.b_root) options.b_root = SplitFolderPath(*cl.b_root);
  std::unique_ptr<pst::StoreReader> a, b;
  try {
    a = pst::StoreReader::Open(cl.a);
    b = pst::StoreReader::Open(cl.b);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "msg2pst compare: %s\n", e.what());
    return 2;
  }
  // The JSON document begins with the first difference or the summary, so that a comparison that
  // cannot start (a root that is not there) prints nothing on stdout.
  bool begun = false;
  auto begin = [&] {
    if (begun || !cl.json) return;
    begun = true;
    std::printf("{\n  \"a\": %s,\n  \"b\": %s,\n  \"a_root\": %s,\n  \"b_root\": %s,\n  \"subset\": %s,\n  \"whole_store\": %s,\n  \"differences\": [",
                QuotedUtf8(cl.a).c_str(), QuotedUtf8(cl.b).c_str(), QuotedUtf8(cl.a_root.value_or("")).c_str(),
                QuotedUtf8(cl.b_root.value_or("")).c_str(), cl.subset ? "true" : "false",
                cl.whole_store ? "true" : "false");
  };
  TextPrinter text;
  JsonPrinter json;
  CompareSummary summary;
  try {
    summary = CompareStores(*a, *b, options, [&](const Difference& d) {
      begin();
      if (cl.json) json.Print(d);
      else text.Print(d);
    });
  } catch (const std::exception& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "msg2pst compare: %s\n", e.what());
    return 2;
  }
  begin();
  PrintSummary(cl, summary);
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "msg2pst compare: the output could not be written\n");
    return 2;
  }
  if (summary.unreadable) return 2;
  return summary.differences ? 1 : 0;
}

} // namespace velmora::cli

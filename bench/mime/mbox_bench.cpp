// An mbox of VELMORA_BENCH_MBOX_MESSAGES generated messages (default 100,000), made once per run in
// a temporary folder and removed at exit:
//   BM_MboxPlainRead     the floor: the file read in 64 KiB pieces, as `cat > /dev/null` would
//   BM_MboxReadAndMap    every message framed, parsed by GMime and mapped to a mapi message
//   BM_MboxIntoStore     the same, each message added to a new store, then the store closed
// The messages vary as mail does: plain text, multipart/alternative with HTML, RFC 2047 subjects
// and names in several charsets, a "From " body line the mbox quotes, and every fifth message a
// 4 KiB attachment. Resident memory is sampled after a tenth of the messages and at the end
// (rss_10pct_mib, rss_end_mib): reading an mbox must not grow with it.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "storeservice/mime/internet_message.h"
#include "storeservice/mime/mbox_reader.h"
#include "storeservice/pst/messaging/pst_store.h"

namespace {

namespace fs = std::filesystem;
using namespace velmora;

long ResidentKiB() {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return 0;
  char line[256];
  long kib = 0;
  while (std::fgets(line, sizeof line, f))
    if (std::sscanf(line, "VmRSS: %ld kB", &kib) == 1) break;
  std::fclose(f);
  return kib;
}

std::size_t MessageCount() {
  const char* env = std::getenv("VELMORA_BENCH_MBOX_MESSAGES");
  return env ? std::strtoul(env, nullptr, 10) : 100000;
}

std::string Attachment4K(std::size_t seed) {
  static const char* b64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t line = 0; line < 72; ++line) {
    for (std::size_t i = 0; i < 76; ++i) out += b64[(seed * 131 + line * 17 + i * 7) % 64];
    out += "\n";
  }
  return out;
}

void WriteMessage(std::FILE* out, std::size_t i) {
  static const char* subjects[] = {"Quarterly report", "=?UTF-8?B?0J7RgtGH0ZHRgiDQt9CwINC60LLQsNGA0YLQsNC7?=",
                                   "=?ISO-8859-1?Q?R=E9union_de_l'=E9quipe?=", "Re: lunch on Friday"};
  std::fprintf(out, "From sender%zu@example.com Mon Dec 14 10:%02zu:%02zu 2026\n", i % 97, i / 60 % 60, i % 60);
  std::fprintf(out,
               "From: =?UTF-8?Q?J=C3=B6rg_Sender_%zu?= <sender%zu@example.com>\n"
               "To: Reader One <one@example.org>, two@example.org\n"
               "Cc: Team: three@example.org, four@example.org;\n"
               "Subject: %s %zu\n"
               "Date: Mon, 14 Dec 2026 10:%02zu:%02zu +0100\n"
               "Received: from mx.example.org by mail.example.org; Mon, 14 Dec 2026 09:%02zu:%02zu +0000\n"
               "Message-ID: <msg%zu@example.com>\n"
               "MIME-Version: 1.0\n",
               i, i % 97, subjects[i % 4], i, i / 60 % 60, i % 60, i / 60 % 60, i % 60, i);
  const char* text =
      "Hello,\n\nthese are the figures we spoke about. The numbers for the third quarter are in,\n"
      "and they look better than last year's.\n\n"
      ">From the archive: the same time last year we had fewer.\n\nRegards\n";
  if (i % 5 == 0) {
    std::fprintf(out,
                 "Content-Type: multipart/mixed; boundary=\"b%zu\"\n\n--b%zu\nContent-Type: text/plain; charset=utf-8\n\n%s"
                 "--b%zu\nContent-Type: application/octet-stream; name=\"data%zu.bin\"\n"
                 "Content-Transfer-Encoding: base64\nContent-Disposition: attachment; filename=\"data%zu.bin\"\n\n%s"
                 "--b%zu--\n",
                 i, i, text, i, i, i, Attachment4K(i).c_str(), i);
  } else if (i % 2 == 0) {
    std::fprintf(out,
                 "Content-Type: multipart/alternative; boundary=\"a%zu\"\n\n--a%zu\nContent-Type: text/plain; charset=utf-8\n\n%s"
                 "--a%zu\nContent-Type: text/html; charset=utf-8\n\n<html><body><p>Hello,</p><p>these are the figures "
                 "we spoke about.</p><p>Regards</p></body></html>\n--a%zu--\n",
                 i, i, text, i, i);
  } else {
    std::fprintf(out, "Content-Type: text/plain; charset=iso-8859-1\nContent-Transfer-Encoding: quoted-printable\n\n"
                      "Caf=E9 cr=E8me, %s", text);
  }
  std::fputs("\n", out);
}

struct Mbox {
  fs::path dir;
  std::string path;
  std::size_t count = MessageCount();
  std::uintmax_t bytes = 0;
  Mbox() {
    std::string pattern = (fs::temp_directory_path() / "velmora-mime-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    dir = pattern;
    path = (dir / "generated.mbox").string();
    std::FILE* out = std::fopen(path.c_str(), "wb");
    for (std::size_t i = 0; i < count; ++i) WriteMessage(out, i);
    std::fclose(out);
    bytes = fs::file_size(path);
  }
  ~Mbox() { fs::remove_all(dir); }
};

const Mbox& TheMbox() {
  static const Mbox m;
  return m;
}

void BM_MboxPlainRead(benchmark::State& state) {
  const Mbox& m = TheMbox();
  std::vector<char> buf(1 << 16);
  for (auto _ : state) {
    std::FILE* f = std::fopen(m.path.c_str(), "rb");
    std::size_t total = 0, n;
    while ((n = std::fread(buf.data(), 1, buf.size(), f)) > 0) total += n;
    std::fclose(f);
    benchmark::DoNotOptimize(total);
  }
  state.counters["mbox_mib"] = static_cast<double>(m.bytes) / (1 << 20);
}

// Reads every message; `store` when given receives each one.
void ReadAll(benchmark::State& state, pst::PstStore* store, pst::Nid folder) {
  const Mbox& m = TheMbox();
  mime::MboxReader reader(m.path);
  mime::MboxMessage entry;
  std::size_t done = 0, problems = 0;
  long rss_10pct = 0;
  while (reader.Next(entry)) {
    mime::InternetMessage msg = mime::ReadInternetMessage(entry.bytes(), m.path);
    problems += msg.problems.size();
    if (store) store->AddMessage(folder, msg.message);
    if (++done == m.count / 10) rss_10pct = ResidentKiB();
  }
  if (done != m.count) state.SkipWithError("the mbox gave a different number of messages");
  state.counters["messages"] = static_cast<double>(done);
  state.counters["problems"] = static_cast<double>(problems);
  state.counters["rss_10pct_mib"] = static_cast<double>(rss_10pct) / 1024;
  state.counters["rss_end_mib"] = static_cast<double>(ResidentKiB()) / 1024;
}

void BM_MboxReadAndMap(benchmark::State& state) {
  for (auto _ : state) ReadAll(state, nullptr, 0);
  state.counters["msgs_per_s"] = benchmark::Counter(static_cast<double>(TheMbox().count), benchmark::Counter::kIsRate);
}

void BM_MboxIntoStore(benchmark::State& state) {
  const Mbox& m = TheMbox();
  const std::string store_path = (m.dir / "out.pst").string();
  for (auto _ : state) {
    auto store = pst::PstStore::Create(store_path, u"mbox bench");
    const pst::Nid folder = store->CreateFolder(store->IpmSubtree(), u"generated", u"IPF.Note");
    ReadAll(state, store.get(), folder);
    store->Close();
  }
  state.counters["msgs_per_s"] = benchmark::Counter(static_cast<double>(m.count), benchmark::Counter::kIsRate);
  state.counters["store_mib"] = static_cast<double>(fs::file_size(store_path)) / (1 << 20);
  fs::remove(store_path);
}

BENCHMARK(BM_MboxPlainRead)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_MboxReadAndMap)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_MboxIntoStore)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

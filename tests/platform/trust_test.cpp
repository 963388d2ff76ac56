#include "platform/trust.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <expected>
#include <string>
#include <vector>

#include "file_opens.h"
#include "platform/files.h"
#include "support/harness.h"
#include "support/servers.h"

namespace {

constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view kEnd = "-----END CERTIFICATE-----";

std::string block(std::string_view body) {
  return std::string(kBegin) + "\n" + std::string(body) + "\n" + std::string(kEnd);
}

// A sparse file of `size` bytes: big on paper, cheap on disk.
void makeSparse(const std::string& path, off_t size) {
  support::writeFile(path, "");
  ASSERT_EQ(::truncate(path.c_str(), size), 0);
}

// Whether verification finds the certificate of `pem` in the store when it
// asks for its subject (roots are decoded only when asked for). The test
// authorities all share one subject.
bool holds(X509_STORE* store, const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (cert == nullptr) return false;
  X509_STORE_CTX* ctx = X509_STORE_CTX_new();
  X509_STORE_CTX_init(ctx, store, cert, nullptr);
  // Every root with that subject, as verification asks for issuers.
  STACK_OF(X509)* certs = X509_STORE_CTX_get1_certs(ctx, X509_get_subject_name(cert));
  bool found = false;
  for (int i = 0; i < sk_X509_num(certs); ++i) {
    if (X509_cmp(sk_X509_value(certs, i), cert) == 0) found = true;
  }
  sk_X509_pop_free(certs, X509_free);
  X509_STORE_CTX_free(ctx);
  X509_free(cert);
  return found;
}

}  // namespace

TEST(CertificateBlocks, FindsEachCompleteBlockAndNothingElse) {
  struct Case {
    const char* name;
    std::string pem;
    std::vector<std::string> want;
  } cases[] = {
      {"empty", "", {}},
      {"no block", "just text\n", {}},
      {"one block with text around", "x\n" + block("AAA") + "\ny", {block("AAA")}},
      {"two blocks back to back", block("A") + block("B"), {block("A"), block("B")}},
      {"an unterminated block at the end is left out",
       block("A") + "\n" + std::string(kBegin),
       {block("A")}},
      {"an end marker without a begin is ignored", std::string(kEnd) + block("A"), {block("A")}},
      {"a key block is not a certificate",
       "-----BEGIN PRIVATE KEY-----\nK\n-----END PRIVATE KEY-----",
       {}},
      {"a block without its end line does not swallow the next one",
       std::string(kBegin) + "\nnot base64\n" + block("A") + block("B"),
       {block("A"), block("B")}},
      {"a damaged end line does not swallow the next block",
       std::string(kBegin) + "\nx\n-----END CERTIFIC\xff\n" + block("A"),
       {block("A")}},
      {"markers directly after each other",
       std::string(kBegin) + std::string(kEnd),
       {std::string(kBegin) + std::string(kEnd)}},
      // Markers may share their dashes; a block that starts in the dashes of
      // an end marker the scan has already passed must still be found.
      {"markers sharing their dashes",
       "-----BEGIN CERTIFICATE-----END CERTIFICATE-----END CERTIFICATE" + block("A"),
       {block("A")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> got;
    for (std::string_view b : platform::certificateBlocks(c.pem)) got.emplace_back(b);
    EXPECT_EQ(got, c.want);
  }
}

TEST(ReadRootFile, ReadsOnlyRegularFilesUpToTheLimitAndNeverWaits) {
  support::TempDir tmp;
  support::writeFile(tmp / "roots.pem", "some roots");
  ASSERT_EQ(::symlink((tmp / "roots.pem").c_str(), (tmp / "link.pem").c_str()), 0);
  ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("/dev/zero", (tmp / "zero.pem").c_str()), 0);
  makeSparse(tmp / "at-limit", platform::kMaxRootFileSize);
  makeSparse(tmp / "past-limit", platform::kMaxRootFileSize + 1);

  struct Case {
    const char* name;
    std::string path;
    std::optional<size_t> size;  // nullopt: skipped
  } cases[] = {
      {"regular file", tmp / "roots.pem", 10},
      {"link to a regular file", tmp / "link.pem", 10},
      {"file of exactly the limit", tmp / "at-limit", platform::kMaxRootFileSize},
      {"file one byte past the limit", tmp / "past-limit", std::nullopt},
      {"FIFO without a writer", tmp / "fifo", std::nullopt},
      {"/dev/zero", "/dev/zero", std::nullopt},
      {"/dev/urandom", "/dev/urandom", std::nullopt},
      {"link to /dev/zero", tmp / "zero.pem", std::nullopt},
      {"directory", tmp.path(), std::nullopt},
      {"missing file", tmp / "missing", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::expected<platform::RegularFile, platform::Error> file =
        platform::readRegularFile(c.path, static_cast<size_t>(platform::kMaxRootFileSize));
    ASSERT_EQ(file.has_value(), c.size.has_value());
    if (file) {
      EXPECT_EQ(file->content.size(), *c.size);
    }
  }
}

TEST(LoadTrustStore, KeepsEveryGoodRootWhateverElseLiesBesideIt) {
  support::TempDir tmp;
  support::TestCerts one;
  support::TestCerts two;
  support::writeFile(tmp / "bundle.pem",
                     "text first\n" + one.caPem() + block("notbase64!!") + "\n");
  support::writeFile(tmp / "certs/a.pem", two.caPem());
  // The same root again, under a hashed name and inside a second bundle.
  ASSERT_EQ(::symlink("a.pem", (tmp / "certs/1234abcd.0").c_str()), 0);
  support::writeFile(tmp / "certs/b.pem", one.caPem() + two.caPem());
  support::writeFile(tmp / "certs/damaged.pem", block("notbase64!!"));
  support::writeFile(tmp / "certs/garbage.bin", std::string("\0\x01\x02 not pem", 11));
  ASSERT_EQ(::mkfifo((tmp / "certs/fifo.pem").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("/dev/zero", (tmp / "certs/zero.pem").c_str()), 0);
  ASSERT_EQ(::symlink("/dev/urandom", (tmp / "certs/urandom.pem").c_str()), 0);
  makeSparse(tmp / "certs/huge.pem", platform::kMaxRootFileSize + 1);
  support::writeFile(tmp / "empty.pem", "");

  struct Case {
    const char* name;
    std::string file;
    std::string dirs;
    size_t count;
    bool hasOne;
    bool hasTwo;
  } cases[] = {
      {"bundle file only", tmp / "bundle.pem", tmp / "none", 1, true, false},
      {"bundle and directory, each root once", tmp / "bundle.pem", tmp / "certs", 2, true, true},
      {"directory only", tmp / "empty.pem", tmp / "certs", 2, true, true},
      {"a device as the bundle costs nothing else", "/dev/zero", tmp / "certs", 2, true, true},
      {"a FIFO as the bundle", tmp / "certs/fifo.pem", tmp / "none:" + tmp / "certs", 2, true,
       true},
      {"empty entries of the directory list are skipped", tmp / "empty.pem",
       "::" + tmp / "certs" + ":", 2, true, true},
      {"nothing", tmp / "empty.pem", tmp / "none", 0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [store, count] = platform::loadTrustStore(c.file, c.dirs);
    ASSERT_TRUE(store);
    EXPECT_EQ(count, c.count);
    EXPECT_EQ(holds(store.get(), one.caPem()), c.hasOne);
    EXPECT_EQ(holds(store.get(), two.caPem()), c.hasTwo);
  }
}

TEST(SharedTrustStore, BuildsOneStorePerDistinctPairOfValues) {
  support::TempDir tmp;
  support::TestCerts certs;
  support::writeFile(tmp / "ca.pem", certs.caPem());
  // Each store built reads the file once.
  filewatch::FileOpens builds(tmp / "ca.pem");
  ASSERT_TRUE(builds.watching());

  X509_STORE* first = platform::sharedTrustStore(tmp / "ca.pem", tmp / "none");
  X509_STORE* again = platform::sharedTrustStore(tmp / "ca.pem", tmp / "none");
  EXPECT_EQ(first, again);
  EXPECT_EQ(builds.total(), 1);
  EXPECT_TRUE(holds(first, certs.caPem()));

  X509_STORE* other = platform::sharedTrustStore(tmp / "ca.pem", tmp / "elsewhere");
  EXPECT_NE(other, first);
  EXPECT_EQ(builds.total(), 2);
}

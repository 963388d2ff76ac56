#include "support/archives.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "platform/paths.h"
#include "platform/sha256.h"
#include "support/harness.h"

namespace support {
namespace {

// The generated body, in the pieces it is sent in.
constexpr size_t kPiece = 64 * 1024;
const std::string& piece() {
  static const std::string bytes(kPiece, 'x');
  return bytes;
}

}  // namespace

std::string makeNodeArchive(const std::string& dest, const std::string& stage,
                            const NodeArchive& archive) {
  const std::string top = stage + "/" + archive.top;
  writeFile(top + "/bin/node", archive.node, 0755);
  writeFile(top + "/bin/npm", archive.npm, 0755);
  for (const ArchiveFile& f : archive.more) writeFile(top + "/" + f.path, f.content, f.mode);
  RunResult r = run("/usr/bin/tar", {.args = {"-cJf", dest, "-C", stage, archive.top},
                                     .env = {{"PATH", "/usr/bin:/bin"}}});
  EXPECT_EQ(r.status, 0) << "packing " << dest << ": " << r.err;
  return dest;
}

std::optional<installer::BundleFile> openBundled(const std::string& path) {
  if (path.empty()) return std::nullopt;
  installer::BundleLookup found =
      installer::assetPath(platform::dirName(path), path.substr(path.rfind('/') + 1));
  EXPECT_TRUE(found.file.has_value())
      << "the bundle's checks refused " << path << ": " << found.refusal;
  return std::move(found.file);
}

std::string copyInstaller(const std::string& app) {
  std::filesystem::create_directories(app + "/assets");
  writeFile(app + "/tavrin-installer", readFile(installerPath()), 0755);
  return app + "/tavrin-installer";
}

ArchiveServer::ArchiveServer(std::string body, int status)
    : body_(std::move(body)), status_(status) {
  local_.server().Get(".*", [this](const httplib::Request&, httplib::Response& res) {
    ++requests_;
    res.status = status_;
    res.set_content(body_, "application/octet-stream");
  });
  local_.start();
}

ArchiveServer::ArchiveServer(Generated body) : generated_(body.bytes) {
  local_.server().Get(".*", [this](const httplib::Request&, httplib::Response& res) {
    ++requests_;
    res.set_content_provider(generated_, "application/octet-stream",
                             [this](size_t offset, size_t length, httplib::DataSink& sink) {
                               size_t n = std::min({length, kPiece, generated_ - offset});
                               sink.write(piece().data(), n);
                               return true;
                             });
  });
  local_.start();
}

mirror::Mirrors ArchiveServer::mirrors() const { return mirrorsAt(local_.url()); }

mirror::Mirrors ArchiveServer::mirrorsAt(const std::string& base) {
  return {.GitHub = base + "/gh", .NPM = base + "/npm", .NodeJS = base + "/dist", .UseCN = true};
}

std::string ArchiveServer::digest() const {
  platform::Sha256 sha;
  if (generated_ == 0) {
    sha.update(body_);
  } else {
    for (size_t sent = 0; sent < generated_; sent += kPiece) {
      sha.update(std::string_view(piece()).substr(0, std::min(kPiece, generated_ - sent)));
    }
  }
  return sha.hexDigest();
}

}  // namespace support

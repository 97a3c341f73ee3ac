/*
 * Runs the network half of an update. CheckForUpdate fetches the descriptor through the
 * IHttpClient, checks its signature against ctx.key and compares its version with the installed
 * release. DownloadRelease takes that CheckResult, fetches each listed file, checks its size and
 * SHA-256 and writes it under the staging folder. It ends by writing the signed descriptor text
 * beside the files. CheckForUpdate must run first, because DownloadRelease refuses a result that
 * is not newer.
 */
#include "update/updater.h"

#include <system_error>

#include "support/file_util.h"

namespace quorvane::update {
namespace {

// Builds an Error from a message and a step name, leaving the other two fields at 0 and empty.
Error Fail(std::string text, std::string step) { return Error{0, std::move(text), {}, std::move(step)}; }

}  // namespace

Result<CheckResult> CheckForUpdate(const UpdateContext& ctx) {
  if (std::string why = CheckUpdateUrl(ctx.url); !why.empty()) return Fail(why, "update check");
  if (!ctx.http) return Fail("no HTTP client is built into this program", "update check");
  HttpResponse response;
  // The descriptor fetch is capped at kMaxDescriptorBytes, so an oversized reply fails inside Get.
  Status s = ctx.http->Get(ctx.url, kMaxDescriptorBytes, &response, ctx.progress);
  if (!s)
    return Fail("Failed to connect to Live Update server (" + s.message() + ")", "update check");
  Result<Descriptor> d = ReadSignedDescriptor(response.body, ctx.key);
  if (!d) return d.error();
  CheckResult out;
  out.descriptor = std::move(d).value();
  // The raw body is kept, not a reformatted copy, so the bytes written to staging are exactly the
  // bytes the signature covers.
  out.descriptor_text = std::move(response.body);
  out.order = CompareRelease(out.descriptor.version, ctx.installed_release);
  // Only an older release is an error. An equal release returns normally with update_available()
  // false.
  if (out.order == VersionOrder::kOlder)
    return Fail("the server offers release " + std::to_string(out.descriptor.version) +
                    ", older than the installed release " +
                    std::to_string(ctx.installed_release) +
                    "; an old descriptor is refused and nothing is downloaded",
                "update check");
  return out;
}

Status DownloadRelease(const UpdateContext& ctx, const CheckResult& check) {
  if (!check.update_available()) return Status::Error("there is no newer release to download");
  if (!ctx.http) return Status::Error("no HTTP client is built into this program");
  const std::filesystem::path staging = ctx.StagingFolder();
  std::error_code ec;
  // Clears files left by an earlier attempt so that they are not mixed with this download. A
  // staging folder that does not exist is not an error.
  std::filesystem::remove_all(staging, ec);
  if (ec) return Status::Error("cannot clear " + PathToUtf8(staging) + ": " + ec.message());
  auto fail = [&](std::string message) {
    std::error_code ignored;
    std::filesystem::remove_all(staging, ignored);
    return Status::Error(std::move(message) + "; nothing was replaced");
  };
  std::string error;
  if (!EnsureDirectory(staging, &error)) return fail("cannot create " + PathToUtf8(staging) + ": " + error);
  for (const ReleaseFile& f : check.descriptor.files) {
    Result<std::string> url = ReleaseFileUrl(ctx.url, f.path);
    if (!url) return fail(url.error().Describe());
    if (ctx.on_file) ctx.on_file(*url);
    HttpResponse response;
    // The cap is the signed size, so the server cannot send more. The exact-length check below
    // catches a short body. For example, a file listed at 1000 bytes that arrives as 999 is
    // refused.
    Status s = ctx.http->Get(*url, f.size, &response, ctx.progress);
    if (!s) return fail("download of " + f.path + " failed: " + s.message());
    if (response.body.size() != f.size)
      return fail("download of " + f.path + " has " + std::to_string(response.body.size()) +
                  " bytes, the signed descriptor says " + std::to_string(f.size));
    if (Sha256Hex(response.body) != f.sha256)
      return fail("download of " + f.path + " does not match its SHA-256 in the signed descriptor");
    const std::filesystem::path target = staging / PathFromUtf8(f.path);
    if (!EnsureDirectory(target.parent_path(), &error))
      return fail("cannot create " + PathToUtf8(target.parent_path()) + ": " + error);
    if (Status w = WriteFileAtomic(target, response.body); !w)
      return fail("cannot write " + PathToUtf8(target) + ": " + w.message());
  }
  // The descriptor is written only after every file has been fetched, checked and written.
  if (Status w = WriteFileAtomic(staging / kDescriptorFileName, check.descriptor_text); !w)
    return fail("cannot write the descriptor: " + w.message());
  return Status::Ok();
}

Status RemoveWorkingFolder(const UpdateContext& ctx) {
  std::error_code ec;
  std::filesystem::remove_all(ctx.WorkingFolder(), ec);
  if (ec) return Status::Error("cannot remove " + PathToUtf8(ctx.WorkingFolder()) + ": " + ec.message());
  return Status::Ok();
}

}  // namespace quorvane::update

#include "upload_image.h"

#include "../paths.h"

namespace tolva {
namespace {

Json optional_text(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}

}  // namespace

Json to_json(const UploadResult& r) {
  Json out = Json::object();
  out["filePath"] = r.file_path;
  out["fileName"] = r.file_name;
  out["success"] = r.success;
  out["url"] = optional_text(r.url);
  out["urlViewer"] = optional_text(r.url_viewer);
  out["mediumUrl"] = optional_text(r.medium_url);
  out["thumbUrl"] = optional_text(r.thumb_url);
  out["error"] = optional_text(r.error);
  return out;
}

// Placeholder until the upload engine lands: reports the missing engine as a failed upload.
void upload_image(UploadArgs args, Services& /*services*/, std::function<void(UploadResult)> done) {
  UploadResult result;
  result.file_name = std::string(paths::file_name(args.file_path).value_or("image.jpg"));
  result.file_path = std::move(args.file_path);
  result.error = "Upload engine not available in this build";
  done(std::move(result));
}

}  // namespace tolva

#include "native_commands.h"

#include "command_args.h"
#include "expand.h"
#include "export_txt.h"
#include "upload/upload_image.h"
#include "xlsx/export_xlsx.h"

namespace tolva {

void install_native_commands(CommandTable& table, Services& services) {
  table.add_async("upload_image", [&services](const Json& raw, Reply reply) {
    auto args = decode_upload_args(raw);
    if (!args) return reply(std::move(args).take_error());
    upload_image(std::move(args).value(), services,
                 [reply](UploadResult result) { reply(Json(to_json(result))); });
  });

  table.add_sync("expand_image_paths", [](const Json& raw) -> Result<Json> {
    auto args = decode_expand_args(raw);
    if (!args) return std::move(args).take_error();
    return Json(expand_image_paths(args->paths));
  });

  table.add_sync("export_txt", [](const Json& raw) -> Result<Json> {
    auto args = decode_export_txt_args(raw);
    if (!args) return std::move(args).take_error();
    auto written = export_txt(args->path, args->content);
    if (!written) return std::move(written).take_error();
    return Json(nullptr);
  });

  table.add_sync("export_xlsx", [](const Json& raw) -> Result<Json> {
    auto args = decode_export_xlsx_args(raw);
    if (!args) return std::move(args).take_error();
    auto written = export_xlsx(*args);
    if (!written) return std::move(written).take_error();
    return Json(nullptr);
  });
}

}  // namespace tolva

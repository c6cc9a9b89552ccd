/*
 * Fills in the program's identity and window settings on the first call to app_config; later calls
 * return the same object.
 */
#include "config.h"

namespace tolva::shell {

const ShellConfig& app_config() {
  // Window fields not named here, such as resizable, keep their defaults from WindowConfig.
  static const ShellConfig config{
      AppIdentity{
          .product_name = "Tolva Uploader",
          .version = "0.1.3",
          .identifier = "com.tolva.uploader",
          .icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                    "icons/icon.ico", "icons/icon.png"},
      },
      WindowConfig{
          .label = "main",
          .title = "Tolva Uploader",
          .content = "index.html",
          .width = 1080,
          .height = 700,
      },
  };
  return config;
}

}  // namespace tolva::shell

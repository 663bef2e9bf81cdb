#include "velmo/file_markup.hpp"

namespace velmo {

Result<FileMarkupPtr> NewFileMarkup(std::string_view path, const FileInfo* info) {
  if (path.empty()) return platform::fail("NewFileMarkup: empty path");
  FileInfo fi;
  if (info != nullptr) {
    fi = *info;
  } else {
    auto st = platform::os::Stat(std::string(path));
    if (!st) return platform::fail(platform::wrap("NewFileMarkup", st.error()));
    fi = std::move(*st);
  }
  // The extension is taken from the last path element only, so a dot in a
  // directory name ("v1.2/README") is not mistaken for one.
  std::string ext = platform::os::Ext(path);
  std::string_view base = path.substr(0, path.size() - ext.size());
  const int kind = markupKindOf(path);
  std::string pathHTML(base);
  pathHTML.append(".html");
  return std::make_shared<FileMarkup>(std::string(path), std::move(pathHTML), kind, std::move(fi));
}

}  // namespace velmo

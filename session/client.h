// The one per-process client context shared by the session core, the view item and the
// clipboard engine.
#pragma once

#include <QString>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <freerdp/client/cliprdr.h>
#include <freerdp/client/client_cliprdr_file.h>
#include <winpr/clipboard.h>

class RdpViewItem;

namespace zarn {

// One file or directory of a clipboard file list, in either direction.
struct clipboard_info_file_t {
    QString name;        // relative name, components separated by backslashes
    QString local_path;  // absolute local path (local lists) or the same text as name (remote lists)
    std::uint64_t size = 0;
    bool is_directory = false;
};

class client_t {
public:
    client_t();
    ~client_t();
    client_t(const client_t&) = delete;
    client_t& operator=(const client_t&) = delete;

    std::uint32_t width;   // desktop size the next connection asks for, in device pixels
    std::uint32_t height;
    std::uint32_t requested_format_id;
    std::string requested_format_name;
    std::map<std::uint32_t, std::string> remote_formats;
    CliprdrClientContext* cliprdr;
    wClipboard* clipboard;
    std::vector<clipboard_info_file_t> local_files;
    std::mutex local_files_mutex;
    CliprdrFileContext* file_context;
    RdpViewItem* view_item;
};

} // namespace zarn

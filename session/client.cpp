#include "session/client.h"

namespace zarn {

client_t::client_t()
    : width(1024)
    , height(768)
    , requested_format_id(0)
    , cliprdr(nullptr)
    , clipboard(nullptr)
    , file_context(nullptr)
    , view_item(nullptr)
{
}

// The library objects are owned elsewhere (clipboard channel set-up); only the members go.
client_t::~client_t() = default;

} // namespace zarn

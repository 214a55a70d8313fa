// The line the JSON library itself writes for a converted record's fields: what the JSON Lines
// writer must give byte for byte.
#pragma once

#include "warc/ArchiveConversion.h"

#include <nlohmann/json.hpp>

#include <string>

namespace testwarc {

inline std::string libraryJsonLine(const warc::RecordResult& r) {
    nlohmann::ordered_json j;
    j["url"] = r.url;
    j["date"] = r.date;
    j["status"] = r.status ? nlohmann::ordered_json(*r.status) : nlohmann::ordered_json(nullptr);
    j["encoding"] = r.encoding;
    j["markdown"] = r.markdown;
    return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace testwarc

#pragma once
// The tags stored in a JRF source, read through the media library's tag query
// and turned into read-only tags of the task.
#include <cstdint>
#include <memory>
#include <vector>

#include "IVideoTagQuery.h"
#include "creator/core/tasks/xClip.h"

namespace lumo {

// Every tag the query gives, in two calls per tag: the lengths, then the
// buffers. A tag whose picture or points claim more bytes than the file has
// is skipped before anything is allocated; so is a tag a call fails for.
std::vector<std::unique_ptr<JRF_VideoTag>> ReadEmbeddedTags(IVideoTagQuery* query, int64_t fileSize);

// The checked, embedded tag of a record: its texts and range, the marker
// records of its first ten seconds, the decoded picture (the type is kept
// when the bytes do not decode).
std::shared_ptr<xClip> ClipFromEmbeddedTag(const JRF_VideoTag& tag, int taskId);

}  // namespace lumo

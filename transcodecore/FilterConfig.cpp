/*
 * Builds the filter catalogue by reading the whole file, descrambling it with Dec2 into a
 * NUL-terminated buffer and parsing the XML into four tables: filters, best graphs, acceleration
 * solutions and filter maps. GetInstance loads one process-wide copy on first use and keeps it
 * whatever Load returned. Parse only ever appends, and every section is optional. The lookup
 * methods scan their table in file order, so the first matching entry wins.
 */
#include "transcodecore/FilterConfig.h"

#include <cstdio>
#include <memory>
#include <new>

#include <sys/stat.h>

#include "platform/DebugOutput.h"
#include "platform/Module.h"
#include "transcodecore/LumoTranscodeCore.h"
#include "transcodecore/ScrambleKey.h"
#include "transcodecore/XmlReader.h"

namespace lumo {
namespace {

// 64L << 20 is 67,108,864 bytes; a longer file, or one whose size cannot be found, fails the load.
constexpr long kMaxCatalogueBytes = 64L << 20;  // far above any real catalogue

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// Registry-form text with braces; anything else (also empty) is GUID_NULL.
GUID GuidFromAttribute(const std::u16string& text) {
    // 38 is the registry form: 32 hex digits, 4 hyphens and 2 braces.
    if (text.size() != 38) return GUID_NULL;
    std::string narrow;
    for (char16_t c : text) {
        // A unit above 0x7F rejects the whole value rather than being narrowed.
        if (c > 0x7F) return GUID_NULL;
        narrow += char(c);
    }
    return GuidFromString(narrow).value_or(GUID_NULL);
}

std::u16string PathFromAttribute(std::u16string text) {
    for (char16_t& c : text)
        if (c == u'\\') c = u'/';
    return text;
}

std::u16string Upper(std::u16string s) {
    for (char16_t& c : s)
        if (c >= u'a' && c <= u'z') c = char16_t(c - u'a' + u'A');
    return s;
}

// Calls fn for every element child of `parent` (text and comments skipped).
template <class Fn>
void ForEachElement(XmlNode& parent, Fn fn) {
    XmlNode list;
    if (!parent.ChildNodes(list)) return;
    const int n = list.Length();
    for (int i = 0; i < n; ++i) {
        XmlNode item;
        if (!list.Item(i, item)) continue;
        const std::u16string tag = item.TagName();
        if (tag.empty()) continue;
        fn(item, tag);
    }
}

FilterInfo ParseFilter(XmlNode& node) {
    FilterInfo f;
    // The long from WideToLong is narrowed to int; capacity holds role bits.
    f.capacity = int(WideToLong(node.GetAttribute(u"capacity")));
    f.enable = node.GetEnableAttribute() != 0;
    f.name = node.GetAttribute(u"name");
    f.path = PathFromAttribute(node.GetAttribute(u"path"));
    // Only the exact lower-case "true" sets dmo; "True" or "1" leave it false.
    f.dmo = node.GetAttribute(u"dmo") == u"true";
    // The wrapper fields are read only for DMO filters; otherwise they keep their empty and
    // GUID_NULL defaults.
    if (f.dmo) {
        f.wrapperpath = PathFromAttribute(node.GetAttribute(u"wrapperpath"));
        f.wrapperid = GuidFromAttribute(node.GetAttribute(u"wrapperid"));
        f.catid = GuidFromAttribute(node.GetAttribute(u"catid"));
    }
    f.clsid = GuidFromAttribute(node.GetAttribute(u"clsid"));
    f.system = int(WideToLong(node.GetAttribute(u"system")));
    // components and intype children may repeat; each appends in file order, and GetFilterPriority
    // returns the first intype that matches.
    ForEachElement(node, [&](XmlNode& child, const std::u16string& tag) {
        if (tag == u"components") {
            FilterComponent c;
            c.path = PathFromAttribute(child.GetAttribute(u"path"));
            c.reg = child.GetAttribute(u"reg") == u"true";
            c.clsid = GuidFromAttribute(child.GetAttribute(u"clsid"));
            f.components.push_back(std::move(c));
        } else if (tag == u"intype") {
            FilterInType t;
            t.major = GuidFromAttribute(child.GetAttribute(u"major"));
            t.sub = GuidFromAttribute(child.GetAttribute(u"sub"));
            t.pri = int(WideToLong(child.GetAttribute(u"pri")));
            f.inTypes.push_back(t);
        }
    });
    return f;
}

bool VideoCodecOfSolution(const std::u16string& tag, int& codec) {
    // Tags are compared case-sensitively; any other tag leaves codec untouched and returns false.
    if (tag == u"MPEG2") codec = 1;
    else if (tag == u"H264") codec = 9;
    else if (tag == u"VC-1") codec = 20;
    else return false;
    return true;
}

AccelSolution ParseSolution(XmlNode& node) {
    AccelSolution s;
    ForEachElement(node, [&](XmlNode& section, const std::u16string& tag) {
        if (tag == u"Container") {
            ForEachElement(section, [&](XmlNode& entry, const std::u16string& name) {
                SolutionContainer c;
                c.container = ContainerFromString(name);
                // A child tagged "Source" goes to sources and every other tag to others; the
                // entry's own tag names the container.
                ForEachElement(entry, [&](XmlNode& f, const std::u16string& kind) {
                    (kind == u"Source" ? c.sources : c.others).push_back(GuidFromAttribute(f.GetAttribute(u"clsid")));
                });
                s.containers.push_back(std::move(c));
            });
        } else if (tag == u"Video") {
            ForEachElement(section, [&](XmlNode& entry, const std::u16string& name) {
                SolutionVideo v;
                if (!VideoCodecOfSolution(name, v.codec)) return;  // a codec the strategy cannot use
                XmlNode decoder;
                // SelectSingleNode yields one node, so at most one decoder is kept per codec
                // entry.
                if (entry.SelectSingleNode(u"Decoder", decoder))
                    v.decoders.push_back(GuidFromAttribute(decoder.GetAttribute(u"clsid")));
                s.videos.push_back(std::move(v));
            });
        } else if (tag == u"Render") {
            ForEachElement(section, [&](XmlNode& r, const std::u16string&) {
                s.renderers.push_back(GuidFromAttribute(r.GetAttribute(u"clsid")));
            });
        }
    });
    return s;
}

}  // namespace

std::string FilterConfig::CataloguePath() {
    // Beside the core library first: the catalogue and the plug-ins lie there.
    const std::string beside =
        ModuleFolderOf(reinterpret_cast<const void*>(&FilterConfig::CataloguePath)) + "/" + kCatalogueFile;
    struct stat st {};
    // stat must report a regular file, so a directory of that name falls through to the bare file
    // name.
    if (::stat(beside.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return beside;
    // A bare relative name, so fopen resolves it against the current directory.
    return kCatalogueFile;
}

const FilterConfig& FilterConfig::GetInstance() {
    // The lambda runs once even when several threads make the first call together; its result,
    // full, partial or empty, stays for the life of the process.
    static const FilterConfig instance = [] {
        FilterConfig c;
        c.Load(CataloguePath());
        return c;
    }();
    return instance;
}

bool FilterConfig::Load(const std::string& path) {
    try {
        std::unique_ptr<std::FILE, FileCloser> f(std::fopen(path.c_str(), "rb"));
        long length = -1;
        // ftell after seeking to the end gives the size; on failure length stays -1 and the next
        // check rejects it.
        if (f && std::fseek(f.get(), 0, SEEK_END) == 0) length = std::ftell(f.get());
        if (!f || length < 0 || length > kMaxCatalogueBytes || std::fseek(f.get(), 0, SEEK_SET) != 0) {
            OutputDebugStringW(kCatalogueErrorText);
            return false;
        }
        // Only length bytes are read; the extra zeroed byte is not used by Dec2.
        std::vector<unsigned char> scrambled(size_t(length) + 1, 0);
        if (std::fread(scrambled.data(), 1, size_t(length), f.get()) != size_t(length)) {
            OutputDebugStringW(kCatalogueErrorText);
            return false;
        }
        // The file is closed before descrambling and parsing.
        f.reset();
        // Dec2 writes only length bytes, so the trailing zero byte ends the text for Parse.
        std::vector<unsigned char> plain(size_t(length) + 1, 0);
        // The int cast holds because length was checked to be at most 64 MiB.
        Dec2(scrambled.data(), plain.data(), int(length), kConfigFileKey);
        // The scrambled copy is freed so only the plain text is held while parsing.
        scrambled.clear();
        scrambled.shrink_to_fit();
        return Parse(reinterpret_cast<const char*>(plain.data()));
    } catch (...) {
        OutputDebugStringW(kCatalogueErrorText);
        return false;
    }
}

bool FilterConfig::Parse(const char* text) {
    try {
        XmlDocument doc;
        if (!doc.Create()) return false;
        if (!doc.LoadXml(text)) {
            OutputDebugStringW(kCatalogueErrorText);
            return false;
        }
        XmlNode root;
        if (!doc.DocumentElement(root)) return false;

        XmlNode section;
        // Tables are appended to and never cleared, so a second Parse adds to what the first left.
        if (root.SelectSingleNode(u"LumoFilter", section)) {
            ForEachElement(section,
                           [&](XmlNode& node, const std::u16string&) { filters_.push_back(ParseFilter(node)); });
        }
        XmlNode bestGraph;
        if (root.SelectSingleNode(u"BestGraph", bestGraph)) {
            ForEachElement(bestGraph, [&](XmlNode& node, const std::u16string&) {
                XmlNode solution;
                // A BestGraph child without a Solution node is skipped completely.
                if (!node.SelectSingleNode(u"Solution", solution)) return;
                BestGraphEntry e;
                e.container = ContainerFromString(node.GetAttribute(u"container"));
                e.video = VideoEncoderFromString(node.GetAttribute(u"video"));
                e.audio = AudioEncoderFromString(node.GetAttribute(u"audio"));
                ForEachElement(solution, [&](XmlNode& f, const std::u16string&) {
                    e.filters.push_back(GuidFromAttribute(f.GetAttribute(u"clsid")));
                });
                bestGraphs_.push_back(std::move(e));
            });
        }
        XmlNode solution;
        // At most one AccelSolution is added per Parse call.
        if (root.SelectSingleNode(u"solution ", solution)) solutions_.push_back(ParseSolution(solution));
        XmlNode maps;
        if (root.SelectSingleNode(u"FilterMaps", maps)) {
            ForEachElement(maps, [&](XmlNode& node, const std::u16string&) {
                FilterMap m;
                m.container = ContainerFromString(node.GetAttribute(u"value"));
                ForEachElement(node, [&](XmlNode& child, const std::u16string& tag) {
                    // Tags are upper-cased first, so "cb", "Cb" and "CB" all count as check bytes.
                    const std::u16string kind = Upper(tag);
                    if (kind == u"CB") m.checkBytes.push_back(child.GetAttribute(u"str"));
                    else if (kind == u"EXT") m.extensions.push_back(child.GetAttribute(u"str"));
                    else if (kind == u"FILTER") m.filters.push_back(GuidFromAttribute(child.GetAttribute(u"clsid")));
                });
                filterMaps_.push_back(std::move(m));
            });
        }
        return true;
    } catch (...) {
        // Out of memory while filling the tables: keep what was parsed.
        return false;
    }
}

bool FilterConfig::FindFilter(const CLSID& clsid, FilterInfo& out) const {
    for (const FilterInfo& f : filters_) {
        // The first entry with the class wins; later entries with the same class are never
        // returned.
        if (f.clsid == clsid) {
            try {
                out = f;
            } catch (...) { return false; }
            return true;
        }
    }
    return false;
}

int FilterConfig::GetFilterRoles(const CLSID& clsid) const {
    for (const FilterInfo& f : filters_)
        if (f.clsid == clsid) return f.capacity;
    return 0;
}

// Unlike FindFilter, every entry with the class is searched until one has an intype with this
// subtype.
int FilterConfig::GetFilterPriority(const CLSID& clsid, const GUID& subtype) const {
    for (const FilterInfo& f : filters_) {
        if (f.clsid != clsid) continue;
        for (const FilterInType& t : f.inTypes)
            if (t.sub == subtype) return t.pri;
    }
    return 0;
}

void FilterConfig::FindFiltersByType(int roleMask, const GUID& major, const GUID& subtype,
                                     std::vector<CLSID>& out) const {
    out.clear();
    for (const FilterInfo& f : filters_) {
        // Any shared bit qualifies: a roleMask of 6 accepts a filter whose capacity is 2.
        if ((f.capacity & roleMask) == 0) continue;
        for (const FilterInType& t : f.inTypes) {
            if (t.major == major && t.sub == subtype) {
                out.push_back(f.clsid);
                // The break pushes each entry at most once, even when several of its intypes
                // match.
                break;
            }
        }
    }
}

bool FilterConfig::GetBestGraph(int audio, int container, int video, std::vector<CLSID>& out) const {
    constexpr int kUnknown = 256;
    for (const BestGraphEntry& e : bestGraphs_) {
        if (e.container != container) continue;
        bool match;
        // The container must always match. With video unknown, only the audio is compared, and
        // both unknown never match. With audio unknown, only the video is compared. Otherwise both
        // must match. Example: audio 256 and video 5 take the first entry with this container and
        // video 5.
        if (video == kUnknown) match = audio != kUnknown && e.audio == audio;
        else if (audio == kUnknown) match = e.video == video;
        else match = e.video == video && e.audio == audio;
        if (match) {
            // out is written only on a match and is left as it was otherwise.
            out = e.filters;
            return true;
        }
    }
    return false;
}

bool FilterConfig::GetAccelSolution_Default(AccelSolution& out) const {
    if (solutions_.empty()) return false;
    // Only the first solution is handed out.
    out = solutions_.front();
    return true;
}

}  // namespace lumo

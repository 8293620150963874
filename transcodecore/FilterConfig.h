#pragma once
// The filter catalogue: which plug-in holds which filter class, what each
// filter is for, and how filters are chained for a kind of source. Read once
// per process from the scrambled Filters.xml beside the core library (else in
// the current directory).
#include <string>
#include <vector>

#include "platform/Guid.h"

namespace lumo {

// Filter roles (bits of FilterInfo::capacity).
constexpr int kRoleSource = 1;
constexpr int kRoleSplitter = 2;
constexpr int kRoleVideoDecoder = 4;
constexpr int kRoleAudioDecoder = 8;

struct FilterComponent {
    std::u16string path;
    bool reg = false;
    CLSID clsid = GUID_NULL;
};

struct FilterInType {
    GUID major = GUID_NULL;
    GUID sub = GUID_NULL;
    int pri = 0;
};

struct FilterInfo {
    int capacity = 0;  // role bits
    bool enable = false;
    std::u16string name;  // name in the graph
    std::u16string path;  // plug-in file; '/' separators, case kept
    std::u16string wrapperpath;
    bool dmo = false;
    CLSID clsid = GUID_NULL;
    CLSID wrapperid = GUID_NULL;
    GUID catid = GUID_NULL;
    int system = 0;
    std::vector<FilterComponent> components;
    std::vector<FilterInType> inTypes;
};

struct SolutionContainer {
    int container = 0;
    std::vector<CLSID> sources;
    std::vector<CLSID> others;
};

struct SolutionVideo {
    int codec = 0;
    std::vector<CLSID> decoders;
};

struct AccelSolution {
    std::vector<SolutionContainer> containers;
    std::vector<SolutionVideo> videos;
    std::vector<CLSID> renderers;
};

struct FilterMap {
    int container = 0;
    std::vector<std::u16string> checkBytes;
    std::vector<std::u16string> extensions;
    std::vector<CLSID> filters;
};

struct BestGraphEntry {
    int container = 0;
    int video = 0;
    int audio = 0;
    std::vector<CLSID> filters;
};

class FilterConfig {
public:
    // The process-wide catalogue, created and loaded from CataloguePath() on
    // the first call (safe from any thread). A failed load is not retried.
    static const FilterConfig& GetInstance();
    // "Filters.xml" in the core library's own folder when it is there, else
    // in the current directory.
    static std::string CataloguePath();

    FilterConfig() = default;

    // Reads, descrambles and parses a catalogue file. Returns false when the
    // file cannot be read or its text is not XML; the tables keep what was
    // parsed. Writes "PARSER XML ERROR!!!!!!!!!!" on every failure.
    bool Load(const std::string& path);
    // Parses plain catalogue text (UTF-8, NUL-terminated) into the tables.
    bool Parse(const char* text);

    bool FindFilter(const CLSID& clsid, FilterInfo& out) const;
    int GetFilterRoles(const CLSID& clsid) const;
    int GetFilterPriority(const CLSID& clsid, const GUID& subtype) const;
    // Classes whose roles meet roleMask and that take major/subtype, in
    // table order, each once. Clears `out` first.
    void FindFiltersByType(int roleMask, const GUID& major, const GUID& subtype, std::vector<CLSID>& out) const;
    template <class MediaType>
    void FindFiltersByType(int roleMask, const MediaType& mt, std::vector<CLSID>& out) const {
        FindFiltersByType(roleMask, mt.majortype, mt.subtype, out);
    }
    bool GetBestGraph(int audio, int container, int video, std::vector<CLSID>& out) const;
    bool GetAccelSolution_Default(AccelSolution& out) const;

    const std::vector<FilterInfo>& filters() const { return filters_; }
    const std::vector<AccelSolution>& solutions() const { return solutions_; }
    const std::vector<FilterMap>& filterMaps() const { return filterMaps_; }
    const std::vector<BestGraphEntry>& bestGraphs() const { return bestGraphs_; }

private:
    std::vector<FilterInfo> filters_;
    std::vector<AccelSolution> solutions_;
    std::vector<FilterMap> filterMaps_;
    std::vector<BestGraphEntry> bestGraphs_;
};

inline constexpr char kCatalogueFile[] = "Filters.xml";

// Text of the catalogue's failure line.
inline constexpr char16_t kCatalogueErrorText[] = u"PARSER XML ERROR!!!!!!!!!!";

}  // namespace lumo

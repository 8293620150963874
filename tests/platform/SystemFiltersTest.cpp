/*
 * Tests system filters created through CreateFromQuartz: the file writer, the asynchronous file
 * reader and the null renderer. MakeWriterGraph connects a scripted TestSource that writes bytes
 * at given offsets to the writer, and three writer tests share it. The full-disk case runs in a
 * forked child, so its file-size limit and ignored signal stay out of the test process. The reader
 * is used through its IAsyncReader pin directly, with no downstream filter. Files are read back
 * with ReadAll after Stop.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "TestEnv.h"
#include "tests/common/FilterHarness.h"

using lumo::ComPtr;
using namespace lumo::test;

namespace {

// Reads the whole file in binary mode. A file that cannot be opened yields an empty string.
std::string ReadAll(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// s keeps the source alive as an IBaseFilter, while source gives typed access to its pin.
struct WriterGraph {
    ComPtr<IGraphBuilder> graph;
    TestSource* source = nullptr;
    ComPtr<IBaseFilter> s, writer;
};

// The source offers only a stream major type, and script lists the bytes to write at each offset.
// The first pin the writer enumerates is used as its input.
WriterGraph MakeWriterGraph(const std::filesystem::path& file, std::vector<TestSourcePin::Write> script) {
    WriterGraph g;
    g.graph = NewGraph();
    CMediaType stream(&MEDIATYPE_Stream);
    g.source = new TestSource("bytes", nullptr, {stream}, 0);
    g.source->Pin()->script = std::move(script);
    g.s = g.source;
    g.writer = CreateFromQuartz<IBaseFilter>(CLSID_FileWriter);
    EXPECT_TRUE(g.writer);
    g.graph->AddFilter(g.s.get(), u"bytes");
    g.graph->AddFilter(g.writer.get(), u"File Writer");
    auto sink = g.writer.As<IFileSinkFilter>();
    EXPECT_EQ(sink->SetFileName(lumo::Utf8ToUtf16(file.string()).c_str(), nullptr), S_OK);
    ComPtr<IEnumPins> pins;
    g.writer->EnumPins(pins.Put());
    ComPtr<IPin> in;
    ULONG n = 0;
    pins->Next(1, in.Put(), &n);
    EXPECT_EQ(g.graph->ConnectDirect(g.source->Pin(), in.get(), nullptr), S_OK);
    return g;
}

TEST(FileWriter, StoresEachSampleAtItsByteOffset) {
    auto dir = ScratchDir("writer");
    auto file = dir / "out.jrf";
    {
        std::ofstream old(file);
        old << std::string(100, 'z');  // truncated when the graph starts
    }
    // The writes give "0123456789" at bytes 0–9, "abcdef" at 10–15 and "tail" at 20–23. "XY" then
    // overwrites bytes 0–1 and "----" fills 16–19, giving 24 bytes with none of the old 100 'z's
    // left.
    WriterGraph g = MakeWriterGraph(file, {{0, "0123456789"}, {10, "abcdef"}, {20, "tail"}, {0, "XY"}, {16, "----"}});
    auto control = g.graph.As<IMediaControl>();
    auto events = g.graph.As<IMediaEventEx>();
    ASSERT_EQ(control->Run(), S_OK);
    ASSERT_TRUE(WaitForEvent(events.get(), EC_COMPLETE));
    ASSERT_EQ(control->Stop(), S_OK);  // closes the file
    EXPECT_EQ(ReadAll(file), std::string("XY23456789abcdef----tail"));
    LPWSTR name = nullptr;
    ASSERT_EQ(g.writer.As<IFileSinkFilter>()->GetCurFile(&name, nullptr), S_OK);
    EXPECT_EQ(lumo::Utf16ToUtf8(name), file.string());
    CoTaskMemFree(name);

    // A second run writes the file anew.
    g.source->Pin()->script = {{0, "new"}};
    ASSERT_EQ(control->Run(), S_OK);
    ASSERT_TRUE(WaitForEvent(events.get(), EC_COMPLETE));
    ASSERT_EQ(control->Stop(), S_OK);
    EXPECT_EQ(ReadAll(file), "new");
}

TEST(FileWriter, AFileThatCannotBeCreatedFailsTheStart) {
    auto dir = ScratchDir("writer-missing");
    // The parent directories do not exist. Run must fail and leave the graph stopped, and Stop
    // still succeeds.
    WriterGraph g = MakeWriterGraph(dir / "no" / "such" / "out.jrf", {{0, "x"}});
    auto control = g.graph.As<IMediaControl>();
    EXPECT_TRUE(FAILED(control->Run()));
    OAFilterState state = -1;
    control->GetState(0, &state);
    EXPECT_EQ(state, State_Stopped);
    EXPECT_EQ(control->Stop(), S_OK);
}

// Runs a graph that writes past the file-size limit and reports through the
// exit code: 0 when the graph reported the full disk and not completion.
int WriteIntoFullFileSystem(const std::filesystem::path& file) {
    // With SIGXFSZ ignored, going past the limit makes the write fail instead of killing the
    // process. Under a 4096-byte limit the first 3000 bytes fit, but the write ending at 6000 does
    // not. The exit codes mean: 10 the limit could not be set, 11 Run failed, 12 no decisive event
    // arrived, 13 completion, 14 some other error.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit {
        4096, 4096
    };
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 10;
    WriterGraph g = MakeWriterGraph(
        file, {{0, std::string(3000, 'a')}, {3000, std::string(3000, 'b')}, {6000, std::string(3000, 'c')}});
    auto control = g.graph.As<IMediaControl>();
    auto events = g.graph.As<IMediaEventEx>();
    if (control->Run() != S_OK) return 11;
    int result = 12;
    for (int i = 0; i < 10; ++i) {
        LONG code = 0;
        LONG_PTR p1 = 0, p2 = 0;
        if (events->GetEvent(&code, &p1, &p2, 30000) != S_OK) break;
        if (code == EC_COMPLETE) {
            result = 13;  // completion without the error
            break;
        }
        if (code == EC_ERRORABORT) {
            result = HRESULT(p1) == E_DISK_FULL ? 0 : 14;
            break;
        }
    }
    control->Stop();
    return result;
}

TEST(FileWriter, AFullFileSystemIsReportedNotSuccess) {
    auto dir = ScratchDir("writer-full");
    // The child uses _exit, so it leaves without running the parent's test teardown or static
    // destructors.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(WriteIntoFullFileSystem(dir / "full.jrf"));
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(FileReader, SynchronousAndQueuedReads) {
    auto dir = ScratchDir("reader");
    auto file = dir / "in.bin";
    std::string content;
    // The bytes cycle through 'A' to 'Z', so offset 26 starts again at "ABC".
    for (int i = 0; i < 1000; ++i) content += char('A' + i % 26);
    {
        std::ofstream out(file, std::ios::binary);
        out << content;
    }
    auto reader = CreateFromQuartz<IBaseFilter>(CLSID_AsyncReader);
    ASSERT_TRUE(reader);
    auto source = reader.As<IFileSourceFilter>();
    EXPECT_EQ(source->Load(u"/no/such/file", nullptr), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    ASSERT_EQ(source->Load(lumo::Utf8ToUtf16(file.string()).c_str(), nullptr), S_OK);
    ComPtr<IPin> pin;
    ASSERT_EQ(reader->FindPin(u"Output", pin.Put()), S_OK);
    auto async = pin.As<IAsyncReader>();
    ASSERT_TRUE(async);

    LONGLONG total = 0, available = 0;
    ASSERT_EQ(async->Length(&total, &available), S_OK);
    EXPECT_EQ(total, 1000);
    BYTE buf[16];
    EXPECT_EQ(async->SyncRead(26, 3, buf), S_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 3), "ABC");
    // Bytes 995 to 1004 run past the 1000-byte end, so the short read returns S_FALSE.
    EXPECT_EQ(async->SyncRead(995, 10, buf), S_FALSE);  // short at the end

    // Two buffers of 100 bytes with alignment 1, one for each queued request.
    ALLOCATOR_PROPERTIES props{2, 100, 1, 0};
    ComPtr<IMemAllocator> alloc;
    ASSERT_EQ(async->RequestAllocator(nullptr, &props, alloc.Put()), S_OK);
    ASSERT_EQ(alloc->Commit(), S_OK);
    IMediaSample* a = nullptr;
    IMediaSample* b = nullptr;
    ASSERT_EQ(alloc->GetBuffer(&a, nullptr, nullptr, 0), S_OK);
    ASSERT_EQ(alloc->GetBuffer(&b, nullptr, nullptr, 0), S_OK);
    // The sample times give byte offsets in UNITS. Sample a asks for bytes 0–100, and sample b
    // asks for 950–1050, which passes the end and so returns 50 bytes with S_FALSE.
    REFERENCE_TIME s0 = 0, e0 = 100 * UNITS, s1 = 950 * UNITS, e1 = 1050 * UNITS;
    a->SetTime(&s0, &e0);
    b->SetTime(&s1, &e1);
    ASSERT_EQ(async->Request(a, 1), S_OK);
    ASSERT_EQ(async->Request(b, 2), S_OK);
    IMediaSample* done = nullptr;
    DWORD_PTR user = 0;
    EXPECT_EQ(async->WaitForNext(30000, &done, &user), S_OK);
    EXPECT_EQ(done, a);
    EXPECT_EQ(user, 1u);
    EXPECT_EQ(done->GetActualDataLength(), 100);
    done->Release();
    EXPECT_EQ(async->WaitForNext(30000, &done, &user), S_FALSE);  // 50 of 100 bytes left in the file
    EXPECT_EQ(user, 2u);
    EXPECT_EQ(done->GetActualDataLength(), 50);
    BYTE* p = nullptr;
    done->GetPointer(&p);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(p), 50), content.substr(950));
    done->Release();
    // Each buffer is released once more, for the reference its GetBuffer call gave.
    a->Release();
    b->Release();

    // While flushing, no request is taken and a waiter returns at once.
    EXPECT_EQ(async->BeginFlush(), S_OK);
    EXPECT_EQ(async->WaitForNext(INFINITE, &done, &user), VFW_E_WRONG_STATE);
    EXPECT_EQ(done, nullptr);
    EXPECT_EQ(async->EndFlush(), S_OK);
    EXPECT_EQ(async->WaitForNext(0, &done, &user), VFW_E_TIMEOUT);
    alloc->Decommit();
}

TEST(NullRenderer, TakesAnyStreamAndCompletes) {
    auto graph = NewGraph();
    // A three-frame YV12 source. The null renderer must accept it and post EC_COMPLETE.
    auto* source = new TestSource("source", nullptr, {VideoType(MEDIASUBTYPE_YV12)}, 3);
    ComPtr<IBaseFilter> s(source);
    auto null = CreateFromQuartz<IBaseFilter>(CLSID_NullRenderer);
    ASSERT_TRUE(null);
    graph->AddFilter(s.get(), u"source");
    graph->AddFilter(null.get(), u"Null Renderer");
    ComPtr<IPin> in;
    ASSERT_EQ(null->FindPin(u"In", in.Put()), S_OK);
    ASSERT_EQ(graph->ConnectDirect(source->Pin(), in.get(), nullptr), S_OK);
    auto control = graph.As<IMediaControl>();
    ASSERT_EQ(control->Run(), S_OK);
    EXPECT_TRUE(WaitForEvent(graph.As<IMediaEventEx>().get(), EC_COMPLETE));
    EXPECT_EQ(control->Stop(), S_OK);
}

}  // namespace

// The decompressor under the PNG reader's rows: one small interface with two
// implementations, zlib (always there) and ISA-L's streaming inflater (about
// twice as fast, built where the library is found). The build picks the
// default; a program may switch at run time, which lets a test or a fuzz
// harness put the same file through both.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace lv {

enum class TGLDPNGInflaterKind : uint8_t { ZLib, ISAL };

class TGLDPNGInflater {
public:
    enum class TResult : uint8_t {
        More,   // the output is full, or the input is used up and more is needed
        End,    // the compressed stream is complete
        Error,  // the data is broken (or asks for a preset dictionary)
    };

    virtual ~TGLDPNGInflater() = default;

    // Hands over the next piece of the zlib stream; the previous piece must
    // be used up (InputLeft() == 0). The bytes stay owned by the caller and
    // must stay put until they are used up.
    virtual void SetInput(const uint8_t* Data, size_t Length) = 0;
    virtual size_t InputLeft() const = 0;

    // Writes up to Length bytes at Out and adds their count to Written.
    // Returns More when the output is full or when nothing more can come
    // out of the input handed over so far: everything that the input given
    // determines is written before More asks for input.
    virtual TResult Inflate(uint8_t* Out, size_t Length, size_t& Written) = 0;

    // No more input will come (the file ends, or its image data does):
    // writes what the input handed over still determines, as Inflate, for
    // an inflater that holds back the last bits of its input until more
    // arrives. More: nothing further can come out.
    virtual TResult Finish(uint8_t* Out, size_t Length, size_t& Written) { return Inflate(Out, Length, Written); }

    // A new inflater of the kind, or nullptr when it cannot start (memory).
    // Expected is the output the caller will ask for at most, if known: a
    // stream too short for ISA-L to pay off gets zlib, with the same result.
    static std::unique_ptr<TGLDPNGInflater> Create(TGLDPNGInflaterKind Kind, uint64_t Expected = UINT64_MAX);
    static std::unique_ptr<TGLDPNGInflater> Create(uint64_t Expected = UINT64_MAX) {
        return Create(DefaultKind(), Expected);
    }

    // Whether the kind is built in: zlib always is.
    static bool Available(TGLDPNGInflaterKind Kind);
    // The kind new readers use: the build's choice until SetDefaultKind.
    static TGLDPNGInflaterKind DefaultKind();
    // Ignored for a kind that is not built in.
    static void SetDefaultKind(TGLDPNGInflaterKind Kind);
    static const char* Name(TGLDPNGInflaterKind Kind);
};

}  // namespace lv

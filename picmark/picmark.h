/* picmark: an invisible watermark in the luminance of a JPEG picture.
 *
 * The library is a shared object (libpicmark.so) that callers load at run
 * time with dlopen and resolve with dlsym; both functions have C linkage and
 * undecorated names. Paths are UTF-8 file-system paths.
 *
 * The mark is keyed. The key is taken from the environment variable
 * PICMARK_KEY when it is set and not empty, else a fixed built-in default is
 * used, so marks written by one installation are read by any other that
 * uses the same key.
 *
 * Encode and Decode keep no state between calls other than caches (the keyed
 * layout of recent picture sizes, per-thread buffers); both may be called
 * from several threads at once.
 */
#ifndef PICMARK_PICMARK_H
#define PICMARK_PICMARK_H

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define PICMARK_EXPORT __attribute__((visibility("default")))
#else
#define PICMARK_EXPORT
#endif

/* File name of the library, as it lies in the program folder. */
#define PICMARK_LIBRARY_FILE "libpicmark.so"

/* Environment variable that overrides the built-in key. */
#define PICMARK_KEY_VARIABLE "PICMARK_KEY"

/* Largest payload Encode accepts and Decode can return, in bytes. */
#define PICMARK_MAX_PAYLOAD 64

/* Results. 0 is success; every failure is negative, so a caller that passes
 * picmark's result on unchanged never confuses it with its own positive codes. */
enum {
    PICMARK_OK = 0,
    PICMARK_NOT_FOUND = -1,        /* Decode: the picture carries no readable mark */
    PICMARK_BAD_ARGUMENT = -2,     /* null pointer, payload length, strength or buffer size out of range */
    PICMARK_OPEN_FAILED = -3,      /* the source cannot be opened or read */
    PICMARK_BAD_IMAGE = -4,        /* not a JPEG, or a damaged / truncated one */
    PICMARK_UNSUPPORTED = -5,      /* a JPEG whose colour layout carries no mark (e.g. CMYK), or one
                                      beyond the work bound (more than 64 Mpixel or 64 scans) */
    PICMARK_IMAGE_TOO_SMALL = -6,  /* too few 8x8 luminance blocks to carry the payload through re-saves */
    PICMARK_WRITE_FAILED = -7,     /* the output cannot be written */
    PICMARK_BUFFER_TOO_SMALL = -8, /* Decode: the mark is longer than outSize */
    PICMARK_OUT_OF_MEMORY = -9,
    PICMARK_VERIFY_FAILED = -10, /* Encode: the marked picture could not be decoded again;
                                      nothing was written */
    PICMARK_CANNOT_CARRY = -11   /* Encode: the picture's content cannot carry the mark robustly
                                      within the bound on the change: the marked picture would not
                                      read back exactly, or not after a quality-70 re-save (a
                                      uniform frame, one that is clipped black, white or saturated
                                      nearly everywhere); nothing was written */
};

/* Embeds `payloadLength` bytes (1..PICMARK_MAX_PAYLOAD) of `payload` into the
 * JPEG `source` and writes the marked picture to `output`. `strength` is
 * rounded to a whole number that must lie in 1..255 (30 is the usual value,
 * made to survive re-saves down to JPEG quality 70); higher survives harsher
 * re-saves but disturbs the picture more, up to a bound on the change (about
 * 42 dB PSNR from the mark itself, 40.5 dB where a re-save needs more) that
 * yields to no less than half the asked-for robustness on small pictures of
 * very busy content. Decode finds the mark whatever
 * strength it was made with. The luminance needs at least 64 whole 8x8 blocks
 * per 9 frame bits (the frame is 40 + 8 * payloadLength bits); a 44-byte
 * payload needs 2788 blocks, e.g. 480x384 or 640x288.
 * The mark goes where the picture has detail and where its pixels leave room
 * before R, G or B clip at 0 or 255. The marked picture is read back before
 * anything is written, as it is and after a simulated quality-70 re-save
 * (decoded to RGB, saved again); where the re-save weakens bits, the mark is
 * strengthened there, a few rounds at most. A picture that does not carry it
 * gives PICMARK_CANNOT_CARRY. The frame carries BCH parity that mends up to
 * 8 wrong bits before its CRC is checked.
 * `scratch` names a second file the library may use; this version does not
 * use it and never creates it. `source` is only read; `output` is written
 * through a temporary file in its folder and renamed into place, so it may
 * equal `source`, and a failure leaves an existing `output` unchanged.
 * Returns PICMARK_OK when `output` holds the marked picture. */
PICMARK_EXPORT int Encode(const char* source, const char* output, const char* scratch, const char* payload,
                          int payloadLength, float strength);

/* Reads the mark of the JPEG `path`. A file that libjpeg finds damaged or
 * truncated gives PICMARK_BAD_IMAGE, a sound picture without a mark (or with
 * one made under another key) PICMARK_NOT_FOUND. On PICMARK_OK the payload is in the first
 * bytes of `out` and the rest of the `outSize` bytes are zero; on any other
 * result `out` is left as it was. */
PICMARK_EXPORT int Decode(const char* path, char* out, int outSize);

/* Types for dlsym. */
typedef int (*PicmarkEncodeFunc)(const char* source, const char* output, const char* scratch, const char* payload,
                                 int payloadLength, float strength);
typedef int (*PicmarkDecodeFunc)(const char* path, char* out, int outSize);

#ifdef __cplusplus
}
#endif

#endif /* PICMARK_PICMARK_H */

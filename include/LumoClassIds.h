#pragma once
// The class ids of our plug-ins and presenters, and the media subtypes of our
// own: each is defined here once, for the plug-ins that serve them and for
// the core, the tests and the benches that create them.
#include "platform/DShowGuids.h"

// Sources and splitters (Codecs/LumoAVSource.so, Codecs/LumoJRFSource.so).
// {62F1BFB2-2336-4352-8158-F5AFB1464704}
inline constexpr GUID CLSID_LumoAVSplitter = {
    0x62F1BFB2, 0x2336, 0x4352, {0x81, 0x58, 0xF5, 0xAF, 0xB1, 0x46, 0x47, 0x04}};
// {320DCD51-17DB-4F0C-B2D5-BECCF42C84A5}
inline constexpr GUID CLSID_LumoAVSource = {
    0x320DCD51, 0x17DB, 0x4F0C, {0xB2, 0xD5, 0xBE, 0xCC, 0xF4, 0x2C, 0x84, 0xA5}};
// {264C5D58-CA16-4756-B59E-2BCE676E87A8}
inline constexpr GUID CLSID_LumoJRFSource = {
    0x264C5D58, 0xCA16, 0x4756, {0xB5, 0x9E, 0x2B, 0xCE, 0x67, 0x6E, 0x87, 0xA8}};

// Decoders (Codecs/LumoAVDecoder.so).
// {CFFC118A-BBB7-4317-9516-586F6733B28A}
inline constexpr GUID CLSID_LumoVideoDecoder = {
    0xCFFC118A, 0xBBB7, 0x4317, {0x95, 0x16, 0x58, 0x6F, 0x67, 0x33, 0xB2, 0x8A}};
// {A77CF492-D440-4EF5-B6B9-DE69476E97E8}
inline constexpr GUID CLSID_LumoAudioDecoder = {
    0xA77CF492, 0xD440, 0x4EF5, {0xB6, 0xB9, 0xDE, 0x69, 0x47, 0x6E, 0x97, 0xE8}};

// Converters and overlays.
// {272D77A0-A852-4851-ADA4-9091FEAD4C86}
inline constexpr GUID CLSID_LumoColorSpace = {
    0x272D77A0, 0xA852, 0x4851, {0xAD, 0xA4, 0x90, 0x91, 0xFE, 0xAD, 0x4C, 0x86}};
// {98BD835B-3B46-4952-BB5F-F6F7EA7586A0}
inline constexpr GUID CLSID_LumoPostVideo = {
    0x98BD835B, 0x3B46, 0x4952, {0xBB, 0x5F, 0xF6, 0xF7, 0xEA, 0x75, 0x86, 0xA0}};
// {6E756F73-15A3-4ECE-98C0-D9CD2744F5A8}
inline constexpr GUID CLSID_LumoSoundFilter = {
    0x6E756F73, 0x15A3, 0x4ECE, {0x98, 0xC0, 0xD9, 0xCD, 0x27, 0x44, 0xF5, 0xA8}};
// {18C16B08-6497-420E-AD14-22D21C2CEAB7}
inline constexpr GUID CLSID_LumoAudioMixer = {
    0x18C16B08, 0x6497, 0x420E, {0xAD, 0x14, 0x22, 0xD2, 0x1C, 0x2C, 0xEA, 0xB7}};
// {EC517BDD-7EFA-4B7A-A82A-64EF252D25B4}
inline constexpr GUID CLSID_LumoTextSubtitle = {
    0xEC517BDD, 0x7EFA, 0x4B7A, {0xA8, 0x2A, 0x64, 0xEF, 0x25, 0x2D, 0x25, 0xB4}};
// {9852A670-F845-491B-9BE6-EBD841B8A613}
inline constexpr GUID CLSID_LumoVobSub = {0x9852A670, 0xF845, 0x491B, {0x9B, 0xE6, 0xEB, 0xD8, 0x41, 0xB8, 0xA6, 0x13}};

// Encoders and the mux.
// {BEFF6FA5-87E3-44B5-86C8-95F931BDF590}
inline constexpr GUID CLSID_LumoX264Encoder = {
    0xBEFF6FA5, 0x87E3, 0x44B5, {0x86, 0xC8, 0x95, 0xF9, 0x31, 0xBD, 0xF5, 0x90}};
// {18DA3D07-385A-49AE-988B-AEC49F3A47A7}
inline constexpr GUID CLSID_LumoVp8Encoder = {
    0x18DA3D07, 0x385A, 0x49AE, {0x98, 0x8B, 0xAE, 0xC4, 0x9F, 0x3A, 0x47, 0xA7}};
// {5C94FE86-B93B-467F-BFC3-BD6C91416F9B}
inline constexpr GUID CLSID_LumoVorbisEncoder = {
    0x5C94FE86, 0xB93B, 0x467F, {0xBF, 0xC3, 0xBD, 0x6C, 0x91, 0x41, 0x6F, 0x9B}};
// {88F36DB6-D898-40B5-B409-466A0EECC26A}
inline constexpr GUID CLSID_LumoAacEncoder = {
    0x88F36DB6, 0xD898, 0x40B5, {0xB4, 0x09, 0x46, 0x6A, 0x0E, 0xEC, 0xC2, 0x6A}};
// {3CE2DF04-B62E-4B14-8F11-0510DFEB04FF}: the accelerated encoder, installed by its maker.
inline constexpr GUID CLSID_HardwareH264Encoder = {
    0x3CE2DF04, 0xB62E, 0x4B14, {0x8F, 0x11, 0x05, 0x10, 0xDF, 0xEB, 0x04, 0xFF}};
// {36B426DE-B820-49C8-94F8-4754C0C6E604}
inline constexpr GUID CLSID_JRFMuxFilter = {
    0x36B426DE, 0xB820, 0x49C8, {0x94, 0xF8, 0x47, 0x54, 0xC0, 0xC6, 0xE6, 0x04}};

// Presenters: the enhanced renderer's presenter module, and the presenter
// library's classes by the renderer they drive.
// {9707FC9C-807B-41E3-98A8-75176F95A062}
inline constexpr GUID CLSID_LumoEVRPresenter = {
    0x9707FC9C, 0x807B, 0x41E3, {0x98, 0xA8, 0x75, 0x17, 0x6F, 0x95, 0xA0, 0x62}};
// {495CF191-810D-44C7-92C5-E7D46AE00F44}
inline constexpr GUID CLSID_PresenterVMR7 = {
    0x495CF191, 0x810D, 0x44C7, {0x92, 0xC5, 0xE7, 0xD4, 0x6A, 0xE0, 0x0F, 0x44}};
// {4E4834FA-22C2-40E2-9446-F77DD05D245E}
inline constexpr GUID CLSID_PresenterVMR9 = {
    0x4E4834FA, 0x22C2, 0x40E2, {0x94, 0x46, 0xF7, 0x7D, 0xD0, 0x5D, 0x24, 0x5E}};
// {7612B889-E070-4BCC-B808-91CB794174AB}
inline constexpr GUID CLSID_PresenterEVR = {
    0x7612B889, 0xE070, 0x4BCC, {0xB8, 0x08, 0x91, 0xCB, 0x79, 0x41, 0x74, 0xAB}};

// {082DD15A-0594-49BA-8080-BB50005B2297}: H.264 as our encoders offer it and
// the mux and the decoder take it.
LUMO_GUID(MEDIASUBTYPE_H264_Encoder, 0x082DD15A, 0x0594, 0x49BA, 0x80, 0x80, 0xBB, 0x50, 0x00, 0x5B, 0x22, 0x97);

// {9F3B6C2E-5D41-4E8A-B7C3-2A61D0E4F815}: the splitter's generic type of any
// codec the decoders take, named by its codec record (media/ffmpeg/CodecRecord.h).
LUMO_GUID(MEDIASUBTYPE_LumoCodecRecord, 0x9F3B6C2E, 0x5D41, 0x4E8A, 0xB7, 0xC3, 0x2A, 0x61, 0xD0, 0xE4, 0xF8, 0x15);

// Every class a module in Codecs/ may serve: ours, and the system classes our
// plug-ins stand in for. A new plug-in class belongs here.
inline constexpr const GUID* kCodecsClasses[] = {
    &CLSID_LumoAVSplitter,
    &CLSID_LumoAVSource,
    &CLSID_LumoJRFSource,
    &CLSID_LumoVideoDecoder,
    &CLSID_LumoAudioDecoder,
    &CLSID_LumoColorSpace,
    &CLSID_LumoPostVideo,
    &CLSID_LumoSoundFilter,
    &CLSID_LumoAudioMixer,
    &CLSID_LumoTextSubtitle,
    &CLSID_LumoVobSub,
    &CLSID_LumoX264Encoder,
    &CLSID_LumoVp8Encoder,
    &CLSID_LumoVorbisEncoder,
    &CLSID_LumoAacEncoder,
    &CLSID_HardwareH264Encoder,
    &CLSID_JRFMuxFilter,
    &CLSID_LumoEVRPresenter,
    &CLSID_Colour,
    &CLSID_DSoundRender,
    &CLSID_AVIMIDIRender,
    &CLSID_EnhancedVideoRenderer,
    &CLSID_VideoMixingRenderer,
    &CLSID_VideoMixingRenderer9,
};

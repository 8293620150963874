// The exports of the LumoVorbisEncoder plug-in: its class factory and registration.
#include "VorbisEncoder.h"
#include "media/encoder/EncoderModule.h"

LUMO_ENCODER_MODULE(CLSID_LumoVorbisEncoder, lumo::enc::CVorbisEncoder, u"Lumo Vorbis Encoder",
                    u"Audio/{00000001-0000-0010-8000-00AA00389B71}", u"Audio/{8A0566AC-42B3-4AD9-ACA3-93B906DDF98A}")

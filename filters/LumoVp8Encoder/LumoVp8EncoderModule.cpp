// The exports of the LumoVp8Encoder plug-in: its class factory and registration.
#include "Vp8Encoder.h"
#include "media/encoder/EncoderModule.h"

LUMO_ENCODER_MODULE(CLSID_LumoVp8Encoder, lumo::enc::CVp8Encoder, u"Lumo VP8 Encoder",
                    u"Video/{30323449-0000-0010-8000-00AA00389B71}", u"Video/{30385056-0000-0010-8000-00AA00389B71}")

// The exports of the LumoAacEncoder plug-in: its class factory and registration.
#include "AacEncoder.h"
#include "media/encoder/EncoderModule.h"

LUMO_ENCODER_MODULE(CLSID_LumoAacEncoder, lumo::enc::CAacEncoder, u"Lumo AAC Encoder",
                    u"Audio/{00000001-0000-0010-8000-00AA00389B71}", u"Audio/{000000FF-0000-0010-8000-00AA00389B71}")

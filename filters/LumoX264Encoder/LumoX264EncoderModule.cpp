// The exports of the LumoX264Encoder plug-in: its class factory and registration.
#include "X264Encoder.h"
#include "media/encoder/EncoderModule.h"

LUMO_ENCODER_MODULE(CLSID_LumoX264Encoder, lumo::enc::CX264Encoder, u"Lumo H264 Encoder",
                    u"Video/{30323449-0000-0010-8000-00AA00389B71}", u"Video/{082DD15A-0594-49BA-8080-BB50005B2297}")

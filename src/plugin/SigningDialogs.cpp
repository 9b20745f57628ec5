// The two questions put to the user before a signature: whether to add a time-stamp
// and, after "Sim", which kind of references the signature carries. Members of
// AdobePreferences, kept here with the rest of the host integration.
#include "timestamp/AdobePreferences.h"

#include "Host.h"
#include "HostAlerts.h"

#include <string>

namespace {

const char* const kTimeStampMessage =
    "Incluir carimbo do tempo na assinatura?\n\n"
    "Escolha esta opção apenas se tiver contratado um serviço de carimbo de tempo.\n\n\n\n"
    "Em caso de dúvida, escolha _NÃO_.";

struct Question {
    std::int16_t buttonSet;
    const char* title;
    const char* message;
    const char* first;
    const char* second;
    const char* third;   // null: left as newAlertParams made it
};

std::int32_t ask(const Question& question)
{
    AlertParamsPtr params = newAlertParams();
    params->kind = HOST_ALERT_KIND_QUESTION;
    params->buttonSet = question.buttonSet;
    host::setText(params->title, question.title, HOST_TEXT_ENCODING_UTF8);
    host::setText(params->message, question.message, HOST_TEXT_ENCODING_UTF8);
    host::setText(params->button1, question.first, HOST_TEXT_ENCODING_UTF8);
    host::setText(params->button2, question.second, HOST_TEXT_ENCODING_UTF8);
    if (question.third != nullptr)
        host::setText(params->button3, question.third, HOST_TEXT_ENCODING_UTF8);
    host::setText(params->checkboxText, "", HOST_TEXT_ENCODING_UTF8);
    return host::alert(*params);
}

}  // namespace

bool AdobePreferences::askIncludeTimeStamp()
{
    return ask(Question{HOST_ALERT_BUTTONS_TWO, "Tipo de assinatura", kTimeStampMessage, "Não", "Sim", nullptr}) == 2;
}

int AdobePreferences::askSignatureType()
{
    return ask(Question{HOST_ALERT_BUTTONS_THREE, "Tipo de Assinatura", "Selecione o tipo de assinatura desejado:",
                        "Apenas carimbo do tempo", "Referências Completas", "Referências de Arquivamento"});
}

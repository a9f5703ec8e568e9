#include "text/Texts.h"

#include <cstdint>

namespace {
// Contact line of the About box: the same in both languages.
const char16_t* ContactLine() {
  static const QString line = QStringLiteral("\n\n") + QStringLiteral(KILNWISE_CONTACT_WEB) +
                              QStringLiteral("\t\te-mail: ") + QStringLiteral(KILNWISE_CONTACT_EMAIL);
  return reinterpret_cast<const char16_t*>(line.utf16());
}
}  // namespace

const TextPair PortStateTexts[6] = {
    {u" не открыт", u" can't be open"},
    {u" открыт", u" open"},
    {u" не определено состояние", u" status not specified"},
    {u" определено состояние", u" status specified"},
    {u" не настроен", u" status not set"},
    {u" настроен", u" status set"},
};

const TextPair HidOpenedText[1] = {
    {u" HID-устройство открыто.", u" HID-device opened."},
};

const TextPair FileTexts[6] = {
    {u" Файл '", u" File '"},
    {u"' содержит ", u"' content "},
    {u" байт", u" bytes"},
    {u" Файл прочитан не верно", u" Incorrect file reading"},
    {u" Не возможно прочитать файл", u" File unreadable"},
    {u" Необходимо загрузить HEX файл", u" HEX-file loading necessary"},
};

const TextPair TransferTexts[3] = {
    {u" Данные не переданы. ", u" Data not sent. "},
    {u" Данные успешно переданы", u" Data sending succeeded"},
    {u" Начало передачи данных...", u" Start sending data..."},
};

const TextPair DeviceTexts[9] = {
    {u" Пульт готов к прошивке", u" Console ready for programming"},
    {u" Печь готова к прошивке", u" Furnace ready for programming"},
    {u" Программирование пульта завершено", u" Console programming completed"},
    {u" Программирование печи завершено", u" Furnace programming completed"},
    {u" Ошибка CRC! Перевключить питание", u" CRC Error! Repower"},
    {u" Стирание программы пульта...", u" Console program erase..."},
    {u" Стирание программы печи...", u" Furnace program erase..."},
    {u" Начало новой программы", u" New program start"},
    {u" Ошибка идентификации! Повторите попытку.", u" Identify Error! Try Again."},
};

const TextPair MenuTexts[9] = {
    {u"Файл", u"File"},
    {u"Открыть...", u"Open..."},
    {u"Выход", u"Exit"},
    {u"Действие", u"Action"},
    {u"Прошивка", u"Programming"},
    {u"Язык", u"Language"},
    {u"Помощь", u"Help"},
    {u"О программе", u"About programm"},
    {u"Сброс", u"Reset"},
};

const TextPair FormTexts[9] = {
    {u"Программировать контроллер", u"Controller programming"},
    {u"пульта", u"console"},
    {u"печи", u"furnace"},
    {u"Загрузка", u"Loading"},
    {u"Прошивка", u"Programming"},
    {u"Выбор порта", u"COM-port set"},
    {u" Выберите порт соединения!", u" Set communication port!"},
    {u"Сообщения:", u"Messages:"},
    {u"Выход", u"Quit"},
};

const TextPair AboutTexts[2] = {
    {u"Программа 'Kilnwise' позволяет программировать контроллеры печи и пульта.\nВерсия:",
     u"'Kilnwise' allows programming of furnace and console controllers.\nVersion:"},
    {ContactLine(), ContactLine()},
};

const TextPair CancelTexts[1] = {
    {u"Процесс программирования ещё не завершён!\n\nВы действительно хотите остановить процесс?",
     u"Programming is not finished yet!\n\nDo you really want to cancel?"},
};

const TextPair HintTexts[8] = {
    {u"Загрузить прошивку", u"Load program"},
    {u"Прошить устройство", u"Programming device"},
    {u"Выбор порта соединения", u"Communication port setting"},
    {u"Программирование пульта", u"Console programming"},
    {u"Программирование печи", u"Furnace programming"},
    {u"Файл прошивки", u"Programmable file"},
    {u"Окно сообщений", u"Message window"},
    {u"Сброс контроллера", u"Reset controller"},
};

const TextPair CheckTexts[kCheckTextCount] = {
    {u" Файл проверен: %1, %2%3", u" File checked: %1, %2%3"},
    {u"%1 запись", u"%1 record"},
    {u"%1 записи", u"%1 records"},
    {u"%1 записей", u"%1 records"},
    {u"%1 байт данных", u"%1 data byte"},
    {u"%1 байта данных", u"%1 data bytes"},
    {u"%1 байт данных", u"%1 data bytes"},
    {u" Файл повреждён: строка %1, %2", u" File damaged: line %1, %2"},
    {u"запись не начинается с двоеточия", u"no colon at the start of the record"},
    {u"'%1' — не шестнадцатеричная цифра", u"'%1' is not a hex digit"},
    {u"байт %1 — не шестнадцатеричная цифра", u"byte %1 is not a hex digit"},
    {u"нечётное число шестнадцатеричных цифр", u"odd number of hex digits"},
    {u"запись слишком короткая", u"record too short"},
    {u"длина записи: ожидалась %1, найдена %2", u"byte count %1 expected, %2 found"},
    {u"контрольная сумма: ожидалась %1, найдена %2", u"checksum %1 expected, %2 found"},
    {u"неизвестный тип записи %1", u"unknown record type %1"},
    {u"запись типа %1: длина ожидалась %2, найдена %3",
     u"record type %1: byte count %2 expected, %3 found"},
    {u"нет записи конца файла", u"no end-of-file record"},
    {u"текст после записи конца файла", u"text after the end-of-file record"},
    {u"адрес %1 записан дважды", u"address %1 written twice"},
    {u"Загруженный файл прошивки повреждён (см. сообщения).\n\n"
     u"Всё равно стереть программу контроллера и прошить его этим файлом?",
     u"The loaded firmware file is damaged (see the messages).\n\n"
     u"Erase the controller anyway and program it with this file?"},
    {u"Файл повреждён", u"File damaged"},
};

QString TextIn(const TextPair& entry, unsigned language) {
  return QString::fromUtf16(language == 1 ? entry.en : entry.ru);
}

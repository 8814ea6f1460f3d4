#!/usr/bin/env python3
"""Checks every locale file in assets/i18n against the English one and the house rules.

Every key present and no other, each template with the English placeholders, each exactly once and in an
order that keeps any two of them as English has them; no invisible direction or non-breaking characters;
each locale's typography; the terms kept in English; and the texts that are fixed for each locale.

Usage: check_translations.py <locale files directory> [<English file>]
The English file defaults to en.json in the directory.
Exits non-zero and lists every problem when one is found.
"""

import json
import os
import re
import sys

PLACEHOLDER = re.compile(r"\{(\w+)\}")
LOCALES = ["ar", "cs", "de", "el", "es", "fi", "fr", "id", "it", "ja", "ko", "nl", "pl", "pt", "ro", "ru",
           "sv", "tr", "uk", "zh-Hans", "zh-Hant"]
# Direction marks, isolates, embeddings, zero-width characters and every no-break or narrow space.
INVISIBLE = set("\u200b\u200c\u200d\u200e\u200f\u061c\u202a\u202b\u202c\u202d\u202e\u2066\u2067\u2068\u2069"
                "\u00a0\u202f\u2007\u2060\ufeff\u00ad")
KEPT_TERMS = ["Lumivex", "IP", "TCP", "UDP", "Bonjour/mDNS", "App Store", "Android", "iOS", "Mac", "Windows",
              "720p", "fps", "41291", "224.0.0.192", "192.168.0.1", "192.168.0.1-99", "X.X.X.0", "X.X.X.255"]
HINTS = ["portHint", "addressHint", "multicastAddressHint", "ipRangeHint"]
EXAMPLE_ABBREVIATION = {
    "ar": "مثال:", "cs": "např.", "de": "z. B.", "el": "π.χ.", "es": "ej.", "fi": "esim.", "fr": "ex.",
    "id": "misal:", "it": "es.", "ja": "例:", "ko": "예:", "nl": "bijv.", "pl": "np.", "pt": "ex.", "ro": "ex.",
    "ru": "напр.", "sv": "t.ex.", "tr": "örn.", "uk": "напр.", "zh-Hans": "例如", "zh-Hant": "例如",
}
ALL = set(LOCALES)

# Texts fixed for a locale: (locale, key, text).
QUOTED = []


def quote(key, texts):
    for locale, text in texts.items():
        QUOTED.append((locale, key, text))


quote("languageName", {
    "ar": "العربية", "cs": "čeština", "de": "Deutsch", "el": "Ελληνικά", "es": "Español", "fi": "Suomi",
    "fr": "Français", "id": "Bahasa Indonesia", "it": "Italiano", "ja": "日本語", "ko": "한국어",
    "nl": "Nederlands", "pl": "Polski", "pt": "Português", "ro": "Română", "ru": "Русский", "sv": "Svenska",
    "tr": "Türkçe", "uk": "Українська", "zh-Hans": "简体中文", "zh-Hant": "繁體中文"})
DEVICE_TYPES = {
    "ar": ("غير معروف", "هذا الجهاز"), "cs": ("Neznámé", "Toto zařízení"), "de": ("Unbekannt", "Dieses Gerät"),
    "el": ("Άγνωστη", "Αυτή η συσκευή"), "es": ("Desconocido", "Este dispositivo"),
    "fi": ("Tuntematon", "Tämä laite"), "fr": ("Inconnu", "Cet appareil"),
    "id": ("Tidak diketahui", "Perangkat Ini"), "it": ("Sconosciuto", "Questo dispositivo"),
    "ja": ("不明", "このデバイス"), "ko": ("알 수 없음", "이 기기"), "nl": ("Onbekend", "Dit apparaat"),
    "pl": ("Nieznane", "To urządzenie"), "pt": ("Desconhecido", "Este dispositivo"),
    "ro": ("Necunoscut", "Acest dispozitiv"), "ru": ("Неизвестно", "Это устройство"),
    "sv": ("Okänd", "Den här enheten"), "tr": ("Bilinmeyen", "Bu Cihaz"), "uk": ("Невідомо", "Цей пристрій"),
    "zh-Hans": ("未知", "本设备"), "zh-Hant": ("未知", "此裝置")}
quote("couldNotPairWith", {
    "de": "Kopplung mit {deviceName} nicht möglich",
    "fi": "Laitteen {deviceName} kanssa ei voitu muodostaa pariliitosta",
    "ja": "{deviceName} とペアリングできませんでした", "ko": "{deviceName} 기기와 페어링할 수 없습니다",
    "tr": "{deviceName} ile eşleştirilemedi", "zh-Hans": "无法与 {deviceName} 配对", "zh-Hant": "無法與 {deviceName} 配對"})
quote("pairWithNamedQuestion", {
    "ar": "الاقتران بجهاز {deviceName}؟", "cs": "Spárovat se zařízením {deviceName}?",
    "de": "Mit {deviceName} koppeln?", "el": "Σύζευξη με {deviceName};", "es": "¿Emparejar con {deviceName}?",
    "fi": "Muodostetaanko pariliitos laitteen {deviceName} kanssa?", "fr": "Jumeler avec {deviceName} ?",
    "id": "Sandingkan dengan {deviceName}?", "it": "Associare a {deviceName}?",
    "ja": "{deviceName} とペアリングしますか？", "ko": "{deviceName} 기기와 페어링할까요?",
    "nl": "Koppelen met {deviceName}?", "pl": "Sparować z {deviceName}?", "pt": "Emparelhar com {deviceName}?",
    "ro": "Asociezi cu {deviceName}?", "ru": "Сопрячь с {deviceName}?", "sv": "Parkoppla med {deviceName}?",
    "tr": "{deviceName} ile eşleştirilsin mi?", "uk": "Сполучити з {deviceName}?",
    "zh-Hans": "与 {deviceName} 配对？", "zh-Hant": "與 {deviceName} 配對？"})
quote("pairedWith", {
    "de": "Mit {deviceName} gekoppelt", "fi": "Pariliitetty laitteen {deviceName} kanssa",
    "ja": "{deviceName} とペアリングしました", "ko": "{deviceName} 기기와 페어링됨",
    "tr": "{deviceName} ile eşleştirildi", "zh-Hans": "已与 {deviceName} 配对", "zh-Hant": "已與 {deviceName} 配對"})
quote("waitingForApprovalOn", {
    "ja": "{deviceName} の承認を待っています", "ko": "{deviceName} 기기의 승인을 기다리는 중",
    "tr": "{deviceName} üzerinde onay bekleniyor", "zh-Hans": "正在等待 {deviceName} 批准",
    "zh-Hant": "正在等待 {deviceName} 核准"})
quote("pairingRequestSentTo", {
    "de": "Kopplungsanfrage an {deviceName} gesendet", "ja": "{deviceName} にペアリング要求を送信しました",
    "ko": "{deviceName} 기기에 페어링 요청을 보냄", "tr": "{deviceName} cihazına eşleştirme isteği gönderildi",
    "zh-Hans": "已向 {deviceName} 发送配对请求"})
quote("pairingInvalidResponse", {"fr": "{deviceName} : Échec du jumelage (réponse invalide)",
                                 "zh-Hans": "{deviceName}：配对失败 (响应无效)"})
quote("pairingFailedWithCode", {"fr": "{deviceName} : Échec du jumelage (erreur #{code})",
                                "zh-Hant": "{deviceName}：配對失敗 (錯誤 #{code})"})
quote("pairingBusy", {"fr": "{deviceName} : Occupé par une autre demande"})
quote("pairingDeclined", {"fr": "{deviceName} : Demande de jumelage refusée"})
quote("deviceOffline", {"ar": "الجهاز {deviceName} غير متصل", "el": "Η συσκευή {deviceName} είναι εκτός σύνδεσης",
                        "nl": "{deviceName} is offline"})
quote("isRecordingYourWebcam", {"el": "Η συσκευή {deviceName} καταγράφει βίντεο από την κάμερά σας."})
quote("isViewingYourWebcam", {"el": "Η συσκευή {deviceName} προβάλλει την κάμερά σας."})
quote("deleteNamedQuestion", {
    "de": "{name} löschen?", "ja": "{name} を削除しますか？", "ko": "{name} 기기를 삭제하시겠습니까?",
    "nl": "{name} verwijderen?", "tr": "{name} silinsin mi?", "ar": "هل تريد حذف {name}؟", "el": "Διαγραφή {name};",
    "es": "¿Eliminar {name}?", "fr": "Supprimer {name} ?", "zh-Hans": "删除 {name}？", "zh-Hant": "刪除 {name}？"})
quote("savedTo", {"ja": "{location} に保存しました", "ko": "{location}에 저장됨", "tr": "{location} klasörüne kaydedildi"})
quote("savedToCount", {"ja": "({count}) {location} に保存しました", "ko": "({count}) {location}에 저장됨",
                       "tr": "({count}) {location} klasörüne kaydedildi"})
quote("unavailableOn", {"ja": "* {platform} では利用できません", "ko": "* {platform}에서 사용할 수 없음",
                        "tr": "* {platform} üzerinde kullanılamaz", "zh-Hans": "* 在 {platform} 上不可用",
                        "zh-Hant": "* 在 {platform} 上無法使用"})
quote("portOptionalHint", {
    "de": "Der Port ist optional. Standard: {port}.", "fr": "Le port est facultatif. Par défaut : {port}.",
    "ja": "ポートは省略可能です。デフォルト: {port}。", "zh-Hans": "端口是可选的。默认值：{port}。",
    "nl": "De poort is optioneel. De standaard is {port}.", "zh-Hant": "通訊埠是選填的。預設值為 {port}。"})
quote("deleteResult", {"fr": "Supprimés : {deleted}. Échecs : {failed}", "ja": "削除済み: {deleted}。失敗: {failed}",
                       "zh-Hans": "已删除：{deleted}。失败：{failed}", "zh-Hant": "已刪除：{deleted}。失敗：{failed}"})
quote("versionLabel", {"fr": "Version : {version}", "zh-Hans": "版本：{version}", "zh-Hant": "版本：{version}",
                       "de": "Version: {version}", "sv": "Version: {version}"})
quote("deletedPermanentlyCount", {"fr": "({count}) Supprimé(s) définitivement"})
quote("serverErrorHint", {
    "de": "Andere Geräte können keine Verbindung herstellen. Wählen Sie „Server neu starten“, um dies zu beheben."})
quote("startUsing", {"ja": "Lumivexを使い始めましょう！"})
quote("finalizingEllipsis", {"it": "Completamento in corso…", "sv": "Slutför…"})
quote("statusRecording", {"de": "Aufnahme läuft", "fr": "Enregistrement en cours", "ar": "تسجيل", "el": "Εγγραφή",
                          "nl": "Opnemen", "ru": "Запись"})
quote("recording", {"de": "Aufnahme", "fr": "Enregistrement"})
quote("systemChoice", {"ru": "Системный"})
quote("themeSystem", {"ru": "Системная"})
quote("customColor", {"ro": "Personalizat", "ru": "Свой цвет"})
quote("custom", {"ro": "Personalizată", "ru": "Пользовательский"})
quote("networkLogAndInfo", {"id": "Log & info jaringan", "tr": "Ağ günlüğü ve bilgi"})
quote("networkLogAndInfoTitle", {"id": "Log & Info Jaringan", "tr": "Ağ Günlüğü ve Bilgi"})
quote("recordVideo", {"zh-Hant": "錄影"})
quote("statusFailed", {"ru": "Ошибка", "uk": "Помилка"})
quote("ok", {"el": "ΟΚ", "ru": "ОК", "uk": "ОК"})
quote("os", {"es": "SO", "pt": "SO", "ru": "ОС", "uk": "ОС"})
quote("fileLabel", {"de": "DATEI", "ru": "ФАЙЛ"})

# Texts that end as given: (locale, key, ending).
ENDINGS = [("fr", "webcamCommandFailed", "(erreur : {code})"), ("zh-Hant", "webcamCommandFailed", "(錯誤：{code})"),
           ("zh-Hans", "webcamCommandFailed", "(错误: {code})")]

# Pairs of keys that read the same exactly in these locales and differ in all others.
SAME = [
    (("statusRecording", "recording"), ALL - {"de", "fr"}),
    (("recording", "record"), {"ar", "el", "nl", "ru"}),
    (("systemChoice", "themeSystem"), ALL - {"ru"}),
    (("customColor", "custom"), ALL - {"ro", "ru"}),
    (("networkLogAndInfo", "networkLogAndInfoTitle"), ALL - {"id", "tr"}),
    (("statusComplete", "done"), {"fi", "fr", "id", "ja", "ko", "pt", "sv"}),
    (("save", "record"), {"fi", "fr", "tr"}),
    (("recordVideo", "record"), {"zh-Hant"}),
    (("takePhotos", "takePhoto"), {"id", "it", "ja", "ko", "zh-Hans", "zh-Hant"}),
    (("overwriteFilesQuestion", "overwriteFileQuestion"), {"id", "ja", "ko", "zh-Hans", "zh-Hant"}),
    (("switchWebcam", "switchWebcams"), {"fr", "id", "it", "ja", "ko", "pt", "zh-Hans", "zh-Hant"}),
    (("statusFailed", "error"), {"ru", "uk"}),
]

# Keys whose text reads exactly as the English one in these locales, and only there.
AS_ENGLISH = {
    "ip": ALL, "previewProfileSummary": ALL,
    "os": {"cs", "de", "el", "fi", "fr", "id", "it", "ja", "ko", "nl", "pl", "ro", "sv", "tr", "zh-Hans", "zh-Hant"},
    "ok": {"cs", "de", "fi", "fr", "it", "ja", "nl", "pl", "pt", "ro", "sv"},
    "webcam": {"de", "es", "fr", "id", "it", "nl", "pt", "ro"},
    "webcamNumbered": {"de", "es", "fr", "id", "it", "nl", "pt"},
    "video": {"cs", "de", "fi", "id", "it", "nl", "ro", "sv", "tr"},
    "live": {"de", "nl", "ro", "sv"},
    "menu": {"fr", "id", "it", "nl", "pl", "pt"},
    "portLabel": {"cs", "de", "fr", "id", "pl", "ro", "sv"},
    "palette": {"de", "fr"},
    "themeSystem": {"de", "sv"}, "systemChoice": {"de", "sv"},
    "versionLabel": {"de", "sv"},
    "fileLabel": {"id", "it"},
    "no": {"es", "it"},
    "photo": {"fr"}, "application": {"fr"},
    "error": {"es"},
    "deviceOffline": {"nl"},
    "homepage": {"it"},
}

# Templates whose argument stays where English has it (at the start or the end) except in these locales.
MOVES = {
    "couldNotPairWith": {"de", "fi", "ja", "ko", "tr", "zh-Hans", "zh-Hant"},
    "pairedWith": {"de", "fi", "ja", "ko", "tr", "zh-Hans", "zh-Hant"},
    "waitingForApprovalOn": {"ja", "ko", "tr", "zh-Hans", "zh-Hant"},
    "pairingRequestSentTo": {"de", "ja", "ko", "tr", "zh-Hans"},
    "deviceOffline": {"ar", "el"},
    "isRecordingYourWebcam": {"el"},
    "isViewingYourWebcam": {"el"},
    "deleteNamedQuestion": {"de", "ja", "ko", "nl", "tr"},
    "savedTo": {"ja", "ko", "tr"},
    "savedToCount": {"ja", "ko", "tr"},
    "unavailableOn": {"ja", "ko", "tr", "zh-Hans", "zh-Hant"},
}


def argument_position(text):
    names = PLACEHOLDER.findall(text)
    last = "{%s}" % names[-1]
    if text.startswith("{%s}" % names[0]):
        return "start"
    if text.rstrip(" ?？؟;.。!！").endswith(last):
        return "end"
    return "middle"


# Quotation marks around the locale's restartServerButton text inside serverErrorHint.
SERVER_HINT_QUOTES = {"cs": "„“", "de": "„“", "pl": "„”", "ro": "„”", "zh-Hans": "“”", "fr": ("« ", " »"),
                      "ru": "«»", "uk": "«»", "ja": "「」", "zh-Hant": "「」"}
# Quotation marks around the locale's records text inside welcomeMediaText; others use none.
RECORDS_QUOTES = {"ar": "«»", "el": "«»", "ru": "«»", "uk": "«»", "de": "„“", "ja": "「」", "zh-Hant": "「」",
                  "zh-Hans": "“”"}
CURLY_APOSTROPHE_KEYS = {
    "fr": {"sessionStopUnconfirmed", "previewConnectionFailed", "connectionLost", "connectionUntrusted",
           "connectionFailed"},
    "it": {"sessionStopUnconfirmed", "previewConnectionFailed", "connectionLost", "connectionUntrusted",
           "connectionFailed"},
    "uk": {"sessionStopUnconfirmed", "previewConnectionFailed", "connectionLost", "captureDeviceRequired",
           "welcomePairText"},
}
# Typographic quotation marks each locale may use at all.
ALLOWED_QUOTES = {"cs": "„“", "de": "„“", "pl": "„”", "ro": "„”", "zh-Hans": "“”", "fr": "«»", "ru": "«»",
                  "uk": "«»", "ar": "«»", "el": "«»", "ja": "「」", "zh-Hant": "「」"}
TYPOGRAPHIC_QUOTES = "„“”«»「」‘‚"
PRODUCT_KEYS = ["startUsing", "captureDevicesOnlyHint", "portExplanation", "multicastExplanation",
                "ipRangeExplanation", "showApp", "aboutDescription"]


def flatten(obj, prefix="", out=None):
    out = {} if out is None else out
    for key, value in obj.items():
        path = prefix + key
        if isinstance(value, dict):
            flatten(value, path + ".", out)
        else:
            out[path] = value
    return out


def leaf(path):
    return path.rsplit(".", 1)[-1]


def check_locale(tag, english, texts):
    problems = []

    def fail(message):
        problems.append("%s: %s" % (tag, message))

    missing = sorted(set(english) - set(texts))
    extra = sorted(set(texts) - set(english))
    for path in missing:
        fail("missing key " + path)
    for path in extra:
        fail("unknown key " + path)
    by_key = {leaf(p): v for p, v in texts.items() if p in english}
    en_by_key = {leaf(p): v for p, v in english.items()}

    for path, value in texts.items():
        if path not in english:
            continue
        key = leaf(path)
        reference = english[path]
        if isinstance(reference, list):
            if not (isinstance(value, list) and len(value) == len(reference) and all(isinstance(v, str) for v in value)):
                fail("%s must be a list of %d texts" % (key, len(reference)))
            continue
        if not isinstance(value, str):
            fail("%s is not a text" % key)
            continue
        names = PLACEHOLDER.findall(value)
        en_names = PLACEHOLDER.findall(reference)
        if sorted(names) != sorted(en_names) or len(set(names)) != len(names):
            fail("%s has placeholders %s, English has %s" % (key, names, en_names))
        elif names != en_names and len(names) > 1:
            fail("%s changes the order of its arguments: %s" % (key, names))
        bad = sorted({"U+%04X" % ord(c) for c in value if c in INVISIBLE})
        if bad:
            fail("%s holds invisible characters %s" % (key, ", ".join(bad)))
        if "..." in value:
            fail("%s trails off with three full stops, not …" % key)
        if reference.endswith("…") and not value.endswith("…"):
            fail("%s must end with …" % key)
        if value != value.strip() or "  " in value:
            fail("%s has stray spaces" % key)
        for term in KEPT_TERMS:
            if term in reference and term not in value:
                fail("%s drops the term %s" % (key, term))
        quotes_allowed = ALLOWED_QUOTES.get(tag, "")
        for c in value:
            if c in TYPOGRAPHIC_QUOTES and c not in quotes_allowed:
                fail("%s uses the quotation mark %s" % (key, c))
                break
        curly_keys = CURLY_APOSTROPHE_KEYS.get(tag, set())
        if "’" in value and key not in curly_keys:
            fail("%s uses the typographic apostrophe" % key)
        if key in curly_keys and "'" in value:
            fail("%s uses the straight apostrophe" % key)
        typography(tag, key, value, fail)

    if missing or extra:
        return problems

    types = texts["deviceTypes"]
    expected_types = ["Android", "iOS", "Mac", "Windows"] + list(DEVICE_TYPES[tag])
    if types != expected_types:
        fail("deviceTypes reads %s, expected %s" % (types, expected_types))
    if by_key["productName"] != "Lumivex":
        fail("productName must be Lumivex")
    for key in PRODUCT_KEYS:
        if "Lumivex" not in by_key[key]:
            fail("%s must name Lumivex" % key)
    for locale, key, text in QUOTED:
        if locale == tag and by_key[key] != text:
            fail("%s reads %r, expected %r" % (key, by_key[key], text))
    for locale, key, ending in ENDINGS:
        if locale == tag and not by_key[key].endswith(ending):
            fail("%s must end with %r" % (key, ending))
    for (first, second), locales in SAME:
        same = by_key[first] == by_key[second]
        if same != (tag in locales):
            fail("%s and %s must %s" % (first, second, "read the same" if tag in locales else "differ"))
    if tag in ("ar", "el", "nl", "ru") and by_key["statusRecording"] != by_key["record"]:
        fail("statusRecording and record must read the same")
    for key, value in by_key.items():
        if isinstance(value, str) and value == en_by_key[key] and key not in ("productName",):
            if tag not in AS_ENGLISH.get(key, set()):
                fail("%s reads exactly as in English" % key)
    for key, locales in AS_ENGLISH.items():
        if tag in locales and by_key[key] != en_by_key[key]:
            fail("%s must read as in English" % key)

    for key, locales in MOVES.items():
        if tag not in locales and argument_position(by_key[key]) != argument_position(en_by_key[key]):
            fail("%s moves its argument away from where English has it" % key)

    # Texts that name other texts.
    button = by_key["restartServerButton"]
    marks = SERVER_HINT_QUOTES.get(tag, '""')
    if marks[0] + button + marks[1] not in by_key["serverErrorHint"]:
        fail("serverErrorHint must quote %s%s%s" % (marks[0], button, marks[1]))
    records = by_key["records"]
    media = by_key["welcomeMediaText"]
    marks = RECORDS_QUOTES.get(tag)
    if marks and marks[0] + records + marks[1] not in media:
        fail("welcomeMediaText must name %s%s%s" % (marks[0], records, marks[1]))
    if not marks and (records not in media or any(c in media for c in TYPOGRAPHIC_QUOTES + '"')):
        fail("welcomeMediaText must name %s without quotation marks" % records)
    if tag not in ("it", "sv") and by_key["finalizingEllipsis"] != by_key["statusFinalizing"] + "…":
        fail("finalizingEllipsis must be statusFinalizing followed by …")

    # Layout rules.
    lines = by_key["resetWarning"].split("\n")
    if (len(lines) != 6 or not (lines[0].endswith(":") or lines[0].endswith("："))
            or not all(l.startswith("- ") for l in lines[1:4]) or lines[4] != "" or not lines[5]):
        fail("resetWarning must keep its layout of six lines")
    label = by_key["fileLabel"]
    if label != label.upper():
        fail("fileLabel must be in capitals")
    for key in ("savedToCount", "savedToGalleryCount", "deletedPermanentlyCount"):
        if not by_key[key].startswith("({count}) "):
            fail("%s must begin with ({count})" % key)
    if not by_key["unavailableOn"].startswith("* "):
        fail("unavailableOn must begin with *")
    for key in ("pairingInvalidResponse", "pairingFailedWithCode", "pairingBusy", "pairingDeclined"):
        text = by_key[key]
        joint = {"fr": "{deviceName} : ", "zh-Hans": "{deviceName}：", "zh-Hant": "{deviceName}："}.get(tag, "{deviceName}: ")
        if not text.startswith(joint):
            fail("%s must begin with %r" % (key, joint))
    if not by_key["pairingFailedWithCode"].endswith("#{code})"):
        fail("pairingFailedWithCode must end with #{code})")
    stop = "。" if tag in ("ja", "zh-Hans", "zh-Hant") else "."
    if not by_key["portOptionalHint"].endswith("{port}" + stop):
        fail("portOptionalHint must end with the port and %s" % stop)
    item = by_key["itemNotReady"]
    if tag in ("ja", "zh-Hans", "zh-Hant"):
        if " ({status})。" not in item:
            fail("itemNotReady must hold ' ({status})。'")
    elif " ({status})." not in item:
        fail("itemNotReady must hold ' ({status}).'")
    if not re.search(r"\(.+: ?\{code\}\)$|\(.+：\{code\}\)$", by_key["webcamCommandFailed"]):
        fail("webcamCommandFailed must end with (error: {code})")
    numbered = by_key["webcamNumbered"]
    if not re.fullmatch(r"\S+ \{number\}", numbered):
        fail("webcamNumbered must be a word, a space and the number")
    abbreviation = EXAMPLE_ABBREVIATION[tag]
    for key in HINTS:
        if abbreviation not in by_key[key]:
            fail("%s must use %s" % (key, abbreviation))
    for key in ("portHint",):
        if not by_key[key].startswith("#"):
            fail("portHint must begin with #")
    for key in ("addressHint", "multicastAddressHint"):
        if not by_key[key].startswith("IP[:") or "]" not in by_key[key]:
            fail("%s must keep IP[:…]" % key)
    return problems


def typography(tag, key, value, fail):
    if tag == "ar":
        if "?" in value or "," in value:
            fail("%s: ar writes ؟ and ،" % key)
    elif tag == "el":
        if "?" in value:
            fail("%s: el writes ; as question mark" % key)
    elif tag == "es":
        if value.count("?") != value.count("¿") or value.count("!") != value.count("¡"):
            fail("%s: es opens questions with ¿ and exclamations with ¡" % key)
    elif tag == "fr":
        for match in re.finditer(r"[:?!]", value):
            at = match.start()
            if value[at] == ":" and value[at - 1:at + 1] == "[:":
                continue
            if at == 0 or value[at - 1] != " ":
                fail("%s: fr writes a space before %s" % (key, value[at]))
        if "«" in value and "« " not in value or "»" in value and " »" not in value:
            fail("%s: fr writes « » with inner spaces" % key)
    elif tag == "ja":
        if re.search(r"[?!]", value):
            fail("%s: ja writes ？ and ！" % key)
        if "：" in value:
            fail("%s: ja writes the ASCII colon" % key)
    elif tag == "ko":
        if re.search(r"[？！]", value):
            fail("%s: ko writes ASCII ? and !" % key)
    elif tag in ("ru", "uk"):
        if "« " in value or " »" in value:
            fail("%s: %s writes « » without spaces" % (key, tag))
    elif tag in ("zh-Hans", "zh-Hant"):
        if re.search(r"[?!,]", value):
            fail("%s: %s writes ？ ！ ，" % (key, tag))
    if tag not in ("ja", "zh-Hans", "zh-Hant") and re.search(r"[？！。、，：]", value):
        fail("%s: full-width punctuation" % key)


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    folder = sys.argv[1]
    english_file = sys.argv[2] if len(sys.argv) == 3 else os.path.join(folder, "en.json")
    with open(english_file, encoding="utf-8") as source:
        english = flatten(json.load(source))
    problems = []
    files = sorted(f for f in os.listdir(folder) if f.endswith(".json") and f != "en.json")
    for name in files:
        tag = name[: -len(".json")]
        if tag not in LOCALES:
            problems.append("%s: no such locale" % name)
            continue
        with open(os.path.join(folder, name), encoding="utf-8") as source:
            try:
                texts = flatten(json.load(source))
            except ValueError as error:
                problems.append("%s: not JSON (%s)" % (name, error))
                continue
        problems += check_locale(tag, english, texts)
    for problem in problems:
        print(problem)
    checked = ", ".join(f[: -len(".json")] for f in files) or "none"
    print("%d locale files checked (%s); %d problems" % (len(files), checked, len(problems)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())

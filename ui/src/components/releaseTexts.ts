import type { Locale } from "../i18n";
import type { UpdateProgress } from "../bridge/types";

// The release dialog keeps its own table, looked up by the current language directly: it must read
// right even where the message overlays lack a text.
export interface ReleaseTexts {
  ready: string;
  required: string;
  description: string;
  optional: string;
  update: string;
  later: string;
  retry: string;
  installed: string;
  latest: string;
  downloading: string;
  verifying: string;
  installing: string;
  verified: string;
  downloadError: string;
  installError: string;
  verifyError: string;
}

export const releaseTexts: Readonly<Record<Locale, ReleaseTexts>> = {
  en: {
    ready: "Quorix update available",
    required: "Update required",
    description: "Install the latest version to keep using Quorix.",
    optional: "Quorix will download, verify, and install the update for you.",
    update: "Update now",
    later: "Later",
    retry: "Try again",
    installed: "Installed",
    latest: "New version",
    downloading: "Downloading update…",
    verifying: "Verifying the update signature…",
    installing: "Installing the update…",
    verified: "Updates are verified before installation.",
    downloadError: "The update couldn’t be downloaded. Check your connection and try again.",
    installError:
      "Quorix couldn’t install the update. Check that the app is installed in a writable location and try again.",
    verifyError: "The update couldn’t be verified. Nothing was installed.",
  },
  ru: {
    ready: "Доступно обновление Quorix",
    required: "Требуется обновление",
    description: "Установите последнюю версию, чтобы продолжить работу с Quorix.",
    optional: "Quorix сам скачает, проверит и установит обновление.",
    update: "Обновить сейчас",
    later: "Позже",
    retry: "Повторить",
    installed: "Текущая версия",
    latest: "Новая версия",
    downloading: "Загрузка обновления…",
    verifying: "Проверка подписи обновления…",
    installing: "Установка обновления…",
    verified: "Обновления проверяются перед установкой.",
    downloadError: "Не удалось скачать обновление. Проверьте подключение и повторите попытку.",
    installError:
      "Не удалось установить обновление Quorix. Убедитесь, что приложение установлено в папку, доступную для записи, и повторите попытку.",
    verifyError: "Не удалось проверить обновление. Ничего не установлено.",
  },
  ko: {
    ready: "Quorix 업데이트 가능",
    required: "업데이트 필요",
    description: "Quorix를 계속 사용하려면 최신 버전을 설치하세요.",
    optional: "Quorix가 업데이트를 다운로드하고 확인한 후 설치합니다.",
    update: "지금 업데이트",
    later: "나중에",
    retry: "다시 시도",
    installed: "현재 버전",
    latest: "새 버전",
    downloading: "업데이트 다운로드 중…",
    verifying: "업데이트 서명 확인 중…",
    installing: "업데이트 설치 중…",
    verified: "업데이트는 설치 전에 확인됩니다.",
    downloadError: "업데이트를 다운로드하지 못했습니다. 연결을 확인하고 다시 시도하세요.",
    installError: "Quorix가 업데이트를 설치하지 못했습니다. 앱이 쓰기 가능한 위치에 설치되어 있는지 확인하고 다시 시도하세요.",
    verifyError: "업데이트를 확인하지 못했습니다. 아무것도 설치되지 않았습니다.",
  },
  ja: {
    ready: "Quorix のアップデートがあります",
    required: "アップデートが必要です",
    description: "Quorix を引き続き使うには最新バージョンをインストールしてください。",
    optional: "Quorix がアップデートをダウンロードし、検証してインストールします。",
    update: "今すぐアップデート",
    later: "後で",
    retry: "再試行",
    installed: "現在のバージョン",
    latest: "新しいバージョン",
    downloading: "アップデートをダウンロードしています…",
    verifying: "アップデートの署名を検証しています…",
    installing: "アップデートをインストールしています…",
    verified: "アップデートはインストール前に検証されます。",
    downloadError: "アップデートをダウンロードできませんでした。接続を確認して、もう一度お試しください。",
    installError:
      "Quorix はアップデートをインストールできませんでした。アプリが書き込み可能な場所にあることを確認して、もう一度お試しください。",
    verifyError: "アップデートを検証できませんでした。何もインストールされていません。",
  },
  th: {
    ready: "มีอัปเดต Quorix",
    required: "ต้องอัปเดต",
    description: "ติดตั้งเวอร์ชันล่าสุดเพื่อใช้ Quorix ต่อ",
    optional: "Quorix จะดาวน์โหลด ตรวจสอบ และติดตั้งอัปเดตให้คุณ",
    update: "อัปเดตเลย",
    later: "ภายหลัง",
    retry: "ลองอีกครั้ง",
    installed: "เวอร์ชันปัจจุบัน",
    latest: "เวอร์ชันใหม่",
    downloading: "กำลังดาวน์โหลดอัปเดต…",
    verifying: "กำลังตรวจสอบลายเซ็นของอัปเดต…",
    installing: "กำลังติดตั้งอัปเดต…",
    verified: "อัปเดตจะได้รับการตรวจสอบก่อนติดตั้ง",
    downloadError: "ดาวน์โหลดอัปเดตไม่ได้ ตรวจสอบการเชื่อมต่อแล้วลองอีกครั้ง",
    installError: "Quorix ติดตั้งอัปเดตไม่ได้ ตรวจสอบว่าแอปติดตั้งอยู่ในตำแหน่งที่เขียนได้ แล้วลองอีกครั้ง",
    verifyError: "ตรวจสอบอัปเดตไม่ได้ ไม่มีการติดตั้งใดๆ",
  },
  vi: {
    ready: "Đã có bản cập nhật Quorix",
    required: "Cần cập nhật",
    description: "Hãy cài đặt phiên bản mới nhất để tiếp tục dùng Quorix.",
    optional: "Quorix sẽ tải xuống, xác minh và cài đặt bản cập nhật cho bạn.",
    update: "Cập nhật ngay",
    later: "Để sau",
    retry: "Thử lại",
    installed: "Phiên bản hiện tại",
    latest: "Phiên bản mới",
    downloading: "Đang tải bản cập nhật…",
    verifying: "Đang xác minh chữ ký bản cập nhật…",
    installing: "Đang cài đặt bản cập nhật…",
    verified: "Bản cập nhật được xác minh trước khi cài đặt.",
    downloadError: "Không tải được bản cập nhật. Hãy kiểm tra kết nối rồi thử lại.",
    installError:
      "Quorix không cài đặt được bản cập nhật. Hãy kiểm tra ứng dụng được cài ở vị trí có thể ghi rồi thử lại.",
    verifyError: "Không xác minh được bản cập nhật. Chưa có gì được cài đặt.",
  },
  "zh-Hant": {
    ready: "Quorix 有新版本",
    required: "需要更新 Quorix",
    description: "請安裝最新版本後繼續使用 Quorix。",
    optional: "Quorix 會自動下載、驗證並安裝新版本。",
    update: "立即更新",
    later: "稍後",
    retry: "重試",
    installed: "目前版本",
    latest: "新版本",
    downloading: "正在下載更新…",
    verifying: "正在驗證更新簽章…",
    installing: "正在安裝更新…",
    verified: "安裝前會驗證更新套件簽章。",
    downloadError: "下載失敗。請檢查網路後重試。",
    installError: "安裝失敗。請確認 Quorix 所在位置可寫入，再試一次。",
    verifyError: "無法驗證更新套件，未執行安裝。",
  },
  "zh-Hans": {
    ready: "Quorix 有新版本",
    required: "需要更新 Quorix",
    description: "请安装最新版本后继续使用 Quorix。",
    optional: "Quorix 会自动下载、验证并安装新版本。",
    update: "立即更新",
    later: "稍后",
    retry: "重试",
    installed: "当前版本",
    latest: "新版本",
    downloading: "正在下载更新…",
    verifying: "正在验证更新签名…",
    installing: "正在安装更新…",
    verified: "安装前会验证更新包签名。",
    downloadError: "下载失败。请检查网络后重试。",
    installError: "安装失败。请确认 Quorix 所在位置可写入，再试一次。",
    verifyError: "无法验证更新包，未执行安装。",
  },
  pt: {
    ready: "Atualização do Quorix disponível",
    required: "Atualização necessária",
    description: "Instale a versão mais recente para continuar usando o Quorix.",
    optional: "O Quorix vai baixar, verificar e instalar a atualização para você.",
    update: "Atualizar agora",
    later: "Mais tarde",
    retry: "Tentar novamente",
    installed: "Versão atual",
    latest: "Nova versão",
    downloading: "Baixando a atualização…",
    verifying: "Verificando a assinatura da atualização…",
    installing: "Instalando a atualização…",
    verified: "As atualizações são verificadas antes da instalação.",
    downloadError: "Não foi possível baixar a atualização. Verifique sua conexão e tente novamente.",
    installError:
      "O Quorix não conseguiu instalar a atualização. Verifique se o app está instalado em um local gravável e tente novamente.",
    verifyError: "Não foi possível verificar a atualização. Nada foi instalado.",
  },
  fr: {
    ready: "Mise à jour de Quorix disponible",
    required: "Mise à jour requise",
    description: "Installez la dernière version pour continuer à utiliser Quorix.",
    optional: "Quorix télécharge, vérifie et installe la mise à jour pour vous.",
    update: "Mettre à jour",
    later: "Plus tard",
    retry: "Réessayer",
    installed: "Version actuelle",
    latest: "Nouvelle version",
    downloading: "Téléchargement de la mise à jour…",
    verifying: "Vérification de la signature de la mise à jour…",
    installing: "Installation de la mise à jour…",
    verified: "Les mises à jour sont vérifiées avant l’installation.",
    downloadError: "Impossible de télécharger la mise à jour. Vérifiez votre connexion et réessayez.",
    installError:
      "Quorix n’a pas pu installer la mise à jour. Vérifiez que l’app est installée dans un emplacement accessible en écriture et réessayez.",
    verifyError: "Impossible de vérifier la mise à jour. Rien n’a été installé.",
  },
  de: {
    ready: "Quorix-Update verfügbar",
    required: "Update erforderlich",
    description: "Installieren Sie die neueste Version, um Quorix weiter zu nutzen.",
    optional: "Quorix lädt das Update herunter, prüft es und installiert es für Sie.",
    update: "Jetzt aktualisieren",
    later: "Später",
    retry: "Erneut versuchen",
    installed: "Aktuelle Version",
    latest: "Neue Version",
    downloading: "Update wird heruntergeladen…",
    verifying: "Signatur des Updates wird geprüft…",
    installing: "Update wird installiert…",
    verified: "Updates werden vor der Installation geprüft.",
    downloadError: "Das Update konnte nicht heruntergeladen werden. Prüfen Sie Ihre Verbindung und versuchen Sie es erneut.",
    installError:
      "Quorix konnte das Update nicht installieren. Prüfen Sie, ob die App an einem beschreibbaren Ort installiert ist, und versuchen Sie es erneut.",
    verifyError: "Das Update konnte nicht geprüft werden. Es wurde nichts installiert.",
  },
  es: {
    ready: "Actualización de Quorix disponible",
    required: "Actualización obligatoria",
    description: "Instala la última versión para seguir usando Quorix.",
    optional: "Quorix descargará, verificará e instalará la actualización por ti.",
    update: "Actualizar ahora",
    later: "Más tarde",
    retry: "Reintentar",
    installed: "Versión actual",
    latest: "Nueva versión",
    downloading: "Descargando la actualización…",
    verifying: "Verificando la firma de la actualización…",
    installing: "Instalando la actualización…",
    verified: "Las actualizaciones se verifican antes de instalarse.",
    downloadError: "No se pudo descargar la actualización. Comprueba tu conexión e inténtalo de nuevo.",
    installError:
      "Quorix no pudo instalar la actualización. Comprueba que la app esté instalada en una ubicación con permisos de escritura e inténtalo de nuevo.",
    verifyError: "No se pudo verificar la actualización. No se instaló nada.",
  },
  hi: {
    ready: "Quorix अपडेट उपलब्ध है",
    required: "अपडेट आवश्यक है",
    description: "Quorix का उपयोग जारी रखने के लिए नवीनतम संस्करण इंस्टॉल करें।",
    optional: "Quorix आपके लिए अपडेट डाउनलोड, सत्यापित और इंस्टॉल करेगा।",
    update: "अभी अपडेट करें",
    later: "बाद में",
    retry: "फिर से कोशिश करें",
    installed: "मौजूदा संस्करण",
    latest: "नया संस्करण",
    downloading: "अपडेट डाउनलोड हो रहा है…",
    verifying: "अपडेट के हस्ताक्षर की जाँच हो रही है…",
    installing: "अपडेट इंस्टॉल हो रहा है…",
    verified: "इंस्टॉल करने से पहले अपडेट सत्यापित किए जाते हैं।",
    downloadError: "अपडेट डाउनलोड नहीं हो सका। अपना कनेक्शन जाँचें और फिर से कोशिश करें।",
    installError:
      "Quorix अपडेट इंस्टॉल नहीं कर सका। जाँचें कि ऐप लिखने योग्य स्थान पर इंस्टॉल है और फिर से कोशिश करें।",
    verifyError: "अपडेट सत्यापित नहीं हो सका। कुछ भी इंस्टॉल नहीं किया गया।",
  },
};

const MEGABYTE = 1_000_000;

/** A byte count in megabytes, at most one fraction digit, in the language's number format. */
export function megabytes(bytes: number, locale: Locale): string {
  return `${new Intl.NumberFormat(locale, { maximumFractionDigits: 1 }).format(bytes / MEGABYTE)} MB`;
}

/**
 * The byte line while downloading, e.g. "2% · 1.2 MB / 50 MB"; without a known total only the received
 * amount. Null for the other stages.
 */
export function progressLine(progress: UpdateProgress, locale: Locale): string | null {
  if (progress.stage !== "downloading") return null;
  const { received, total } = progress;
  let line = "";
  if (total !== null && total !== undefined && total > 0) {
    line += `${Math.min(100, Math.floor((received / total) * 100))}% · `;
  }
  line += megabytes(received, locale);
  if (total !== null && total !== undefined) line += ` / ${megabytes(total, locale)}`;
  return line;
}

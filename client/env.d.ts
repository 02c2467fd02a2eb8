declare const __QUORVEL_BASE_API_URL__: string;
declare const __QUORVEL_BASE_WS_URL__: string;
declare const __QUORVEL_CHAT_API_URL__: string;
declare const __QUORVEL_CHAT_WS_URL__: string;
declare const __QUORVEL_CDN_BASE_URL__: string;
declare const __QUORVEL_WEB_SIGN_UP_URL__: string;

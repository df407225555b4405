// The channel icons, bundled as images of their own.
import onebot from "../../assets/onebot.png";
import qq from "../../assets/qq.png";
import wechat from "../../assets/wechat.png";
import wecom from "../../assets/wecom.png";

export const channelIcons = { onebot, qq, wechat, wecom };

// A QR code drawn in the page: dark modules on a white frame, error
// correction level L.
import qrcode from "qrcode-generator";
import { useMemo } from "react";

// The modules of a code holding the text as UTF-8 (a lone surrogate as
// U+FFFD), or null for a text longer than the largest code holds: the text
// comes from a server's answer, and a throw here would leave the dialog empty.
export function qrModules(text: string): boolean[][] | null {
  const code = qrcode(0, "L");
  let bytes = "";
  for (const b of new TextEncoder().encode(text)) bytes += String.fromCharCode(b);
  code.addData(bytes, "Byte");
  try {
    code.make();
  } catch {
    return null;
  }
  const n = code.getModuleCount();
  return Array.from({ length: n }, (_, r) => Array.from({ length: n }, (_, c) => code.isDark(r, c)));
}

export function QrCode({ text, size, frame = 16, label }: { text: string; size: number; frame?: number; label?: string }) {
  const path = useMemo(() => {
    const modules = qrModules(text);
    if (!modules) return null;
    let d = "";
    modules.forEach((row, r) => row.forEach((dark, c) => dark && (d += `M${c} ${r}h1v1h-1z`)));
    return { d, n: modules.length };
  }, [text]);
  const inner = size - 2 * frame;
  return (
    <svg className="qr-code" width={size} height={size} viewBox={`0 0 ${size} ${size}`} role="img" aria-label={label ?? text} data-qr={text}>
      <rect width={size} height={size} fill="#fff" rx={8} />
      {path && (
        <g transform={`translate(${frame} ${frame}) scale(${inner / path.n})`}>
          <path d={path.d} fill="#000" shapeRendering="crispEdges" />
        </g>
      )}
    </svg>
  );
}

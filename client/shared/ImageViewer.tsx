// The full-window image viewer, one for the whole client (provided at its root).
import { useEscapeLayer } from "@client/core/escapeStack";
import { ChevronLeft, ChevronRight, X } from "lucide-react";
import { createContext, type ReactNode, useCallback, useContext, useEffect, useMemo, useState } from "react";

export interface ViewerImage {
  url: string;
  name: string;
}

export interface ImageViewerApi {
  openImage(url: string, name: string): void;
  openImages(images: ViewerImage[], startIndex: number): void;
  closeImage(): void;
}

const noViewer: ImageViewerApi = { openImage() {}, openImages() {}, closeImage() {} };
const ImageViewerContext = createContext<ImageViewerApi>(noViewer);

export function useImageViewer(): ImageViewerApi {
  return useContext(ImageViewerContext);
}

const CLOSE_ANIMATION_MS = 200;

export function ImageViewerProvider({ children }: { children: ReactNode }) {
  const [images, setImages] = useState<ViewerImage[]>([]);
  const [index, setIndex] = useState(0);
  const [open, setOpen] = useState(false);

  const api = useMemo<ImageViewerApi>(
    () => ({
      openImage: (url, name) => {
        setImages([{ url, name }]);
        setIndex(0);
        setOpen(true);
      },
      openImages: (list, start) => {
        if (list.length === 0) return;
        setImages(list);
        setIndex(Math.min(Math.max(0, start), list.length - 1));
        setOpen(true);
      },
      closeImage: () => setOpen(false),
    }),
    [],
  );

  // The list is forgotten once the closing animation ran.
  useEffect(() => {
    if (open) return;
    const timer = setTimeout(() => setImages([]), CLOSE_ANIMATION_MS);
    return () => clearTimeout(timer);
  }, [open]);

  return (
    <ImageViewerContext.Provider value={api}>
      {children}
      {open && images.length > 0 && (
        <ViewerOverlay images={images} index={index} setIndex={setIndex} onClose={api.closeImage} />
      )}
    </ImageViewerContext.Provider>
  );
}

function ViewerOverlay({
  images,
  index,
  setIndex,
  onClose,
}: {
  images: ViewerImage[];
  index: number;
  setIndex: (index: number) => void;
  onClose: () => void;
}) {
  const group = images.length > 1;
  const current = images[index];
  useEscapeLayer(true, onClose);
  const previous = useCallback(() => index > 0 && setIndex(index - 1), [index, setIndex]);
  const next = useCallback(
    () => index < images.length - 1 && setIndex(index + 1),
    [index, images.length, setIndex],
  );

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "ArrowLeft") previous();
      else if (event.key === "ArrowRight") next();
    };
    window.addEventListener("keydown", onKey);
    const overflow = document.body.style.overflow;
    document.body.style.overflow = "hidden";
    return () => {
      window.removeEventListener("keydown", onKey);
      document.body.style.overflow = overflow;
    };
  }, [previous, next]);

  return (
    // biome-ignore lint/a11y/useKeyWithClickEvents: the keys are handled on the window
    <div
      role="dialog"
      aria-modal="true"
      aria-label={current.name}
      className="fixed inset-0 z-[100] flex flex-col bg-black/90 text-white"
      onClick={(e) => {
        // The backdrop closes; the image and the buttons do not.
        if (!(e.target as HTMLElement).closest("img, button")) onClose();
      }}
    >
      <div className="flex items-center gap-3 px-4 py-3">
        <span className="min-w-0 flex-1 truncate text-sm">{current.name}</span>
        {group && (
          <span className="text-sm text-white/70" data-testid="image-viewer-position">
            {index + 1} of {images.length}
          </span>
        )}
        <button
          type="button"
          aria-label="Close image viewer"
          onClick={onClose}
          className="cursor-pointer rounded p-1 hover:bg-white/10"
        >
          <X size={18} />
        </button>
      </div>
      <div className="relative flex min-h-0 flex-1 items-center justify-center p-4">
        {group && (
          <button
            type="button"
            aria-label="Previous image"
            disabled={index === 0}
            onClick={(e) => {
              e.stopPropagation();
              previous();
            }}
            className="absolute left-4 cursor-pointer rounded-full bg-white/10 p-2 disabled:opacity-30"
          >
            <ChevronLeft size={22} />
          </button>
        )}
        <img
          src={current.url}
          alt={current.name}
          draggable={false}
          className="max-h-full max-w-full select-none object-contain"
        />
        {group && (
          <button
            type="button"
            aria-label="Next image"
            disabled={index === images.length - 1}
            onClick={(e) => {
              e.stopPropagation();
              next();
            }}
            className="absolute right-4 cursor-pointer rounded-full bg-white/10 p-2 disabled:opacity-30"
          >
            <ChevronRight size={22} />
          </button>
        )}
      </div>
      {group && (
        <div className="flex justify-center gap-1.5 pb-4">
          {images.map((image, i) => (
            <button
              type="button"
              key={image.url}
              aria-label={`Open image ${i + 1}`}
              aria-current={i === index}
              onClick={() => setIndex(i)}
              className={`h-2 cursor-pointer rounded-full bg-white/60 ${i === index ? "w-6 bg-white" : "w-2"}`}
            />
          ))}
        </div>
      )}
    </div>
  );
}

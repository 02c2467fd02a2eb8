import { cn } from "@client/core/ui/cn";
import { type AvatarTone, avatarStyle } from "./avatar";

export interface InitialsAvatarProps {
  /** The id the colour is chosen from. */
  colourKey: string;
  currentUserId?: string | null;
  tone?: AvatarTone;
  initials: string;
  size?: number;
  className?: string;
  title?: string;
}

/** A round tile of initials in the colour of its user; never a background image. */
export function InitialsAvatar({
  colourKey,
  currentUserId,
  tone,
  initials,
  size = 40,
  className,
  title,
}: InitialsAvatarProps) {
  const colours = avatarStyle(colourKey, currentUserId, tone);
  return (
    <span
      aria-hidden={title ? undefined : true}
      title={title}
      className={cn(
        "inline-flex shrink-0 select-none items-center justify-center rounded-full font-semibold",
        className,
      )}
      style={{
        width: size,
        height: size,
        fontSize: Math.max(9, Math.round(size * 0.36)),
        backgroundColor: colours.background,
        color: colours.color,
      }}
    >
      {initials}
    </span>
  );
}

// The keyboard sensor of the board: dnd-kit's own, hearing keys from the moment of the pick-up.
import { KeyboardSensor, type KeyboardSensorProps } from "@dnd-kit/core";

/** What the sensor keeps to itself (dnd-kit 6), used to start it differently. */
interface SensorInternals {
  props: KeyboardSensorProps;
  listeners: { add(name: string, handler: (event: Event) => void): void };
  windowListeners: { add(name: string, handler: (event: Event) => void): void };
  handleStart(): void;
  handleKeyDown(event: Event): void;
  handleCancel(event: Event): void;
}

/**
 * dnd-kit's sensor starts hearing keys one task after the pick-up, so that the Space that
 * picked the card up does not drop it as well. The card shows as picked up before that task
 * runs, and on a busy page (a board redrawn for realtime changes, say) the task waits behind
 * the keys, which the browser then takes: an arrow scrolled the board and the card stayed.
 * This sensor hears every key from the pick-up on, all but the one that started it.
 */
export class PickUpKeyboardSensor extends KeyboardSensor {}

Object.defineProperty(PickUpKeyboardSensor.prototype, "attach", {
  value(this: SensorInternals) {
    this.handleStart();
    this.windowListeners.add("resize", this.handleCancel);
    this.windowListeners.add("visibilitychange", this.handleCancel);
    const pickUp = this.props.event;
    this.listeners.add("keydown", (event) => {
      if (event !== pickUp) this.handleKeyDown(event);
    });
  },
});

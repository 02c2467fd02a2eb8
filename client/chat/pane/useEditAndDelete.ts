// The inline edit and the confirmed delete of one's own message or thread reply: the
// service's answer only confirms, the realtime event brings the change itself.
import { errorText } from "@client/core/request";
import { useState } from "react";

export interface EditAndDeleteOperations {
  edit(html: string): Promise<unknown>;
  remove(): Promise<unknown>;
  /** Shown when an edit fails without a message of its own, and logged before the error. */
  editFailure: string;
  deleteFailure: string;
}

export function useEditAndDelete(operations: EditAndDeleteOperations) {
  const [editing, setEditing] = useState(false);
  const [saving, setSaving] = useState(false);
  const [editError, setEditError] = useState<string | null>(null);
  const [deleteOpen, setDeleteOpen] = useState(false);
  const [deleteError, setDeleteError] = useState<string | null>(null);

  const saveEdit = async (html: string) => {
    setSaving(true);
    setEditError(null);
    try {
      await operations.edit(html);
      setEditing(false);
    } catch (error) {
      console.error(`${operations.editFailure}:`, error);
      setEditError(errorText(error, operations.editFailure));
    } finally {
      setSaving(false);
    }
  };

  const confirmDelete = async () => {
    setDeleteError(null);
    try {
      await operations.remove();
      setDeleteOpen(false);
    } catch (error) {
      console.error(`${operations.deleteFailure}:`, error);
      setDeleteError(errorText(error, operations.deleteFailure));
    }
  };

  return {
    editing,
    setEditing,
    saving,
    editError,
    setEditError,
    deleteOpen,
    setDeleteOpen,
    deleteError,
    setDeleteError,
    saveEdit,
    confirmDelete,
  };
}

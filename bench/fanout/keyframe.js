// Tells whether an RTP payload starts a key frame, without decoding: the VP8 payload descriptor
// and the first byte of the VP8 frame header, or the H.264 NAL unit types (IDR slice, also inside
// STAP-A aggregates and the first FU-A fragment).
'use strict';

function vp8StartsKeyFrame(payload) {
  if (payload.length < 1) return false;
  const first = payload[0];
  const startOfPartition = (first & 0x10) !== 0;
  const partitionIndex = first & 0x07;
  if (!startOfPartition || partitionIndex !== 0) return false;
  let offset = 1;
  if (first & 0x80) {
    if (payload.length < 2) return false;
    const extension = payload[1];
    offset = 2;
    if (extension & 0x80) {
      if (payload.length <= offset) return false;
      offset += (payload[offset] & 0x80) ? 2 : 1;
    }
    if (extension & 0x40) offset += 1;
    if (extension & 0x30) offset += 1;
  }
  if (payload.length <= offset) return false;
  return (payload[offset] & 0x01) === 0;
}

const H264_IDR = 5;
const H264_STAP_A = 24;
const H264_FU_A = 28;

function h264StartsKeyFrame(payload) {
  if (payload.length < 1) return false;
  const type = payload[0] & 0x1f;
  if (type === H264_IDR) return true;
  if (type === H264_FU_A) {
    return payload.length >= 2 && (payload[1] & 0x80) !== 0 && (payload[1] & 0x1f) === H264_IDR;
  }
  if (type === H264_STAP_A) {
    for (let offset = 1; offset + 2 < payload.length;) {
      const size = payload.readUInt16BE(offset);
      if (size === 0 || offset + 2 + size > payload.length) return false;
      if ((payload[offset + 2] & 0x1f) === H264_IDR) return true;
      offset += 2 + size;
    }
  }
  return false;
}

// The test for one codec, by the mime type the answer chose ("video/VP8", "video/H264", ...).
function keyFrameTestFor(mimeType) {
  const name = String(mimeType || '').toLowerCase();
  if (name.endsWith('/vp8')) return vp8StartsKeyFrame;
  if (name.endsWith('/h264')) return h264StartsKeyFrame;
  return () => false;
}

module.exports = { vp8StartsKeyFrame, h264StartsKeyFrame, keyFrameTestFor };
